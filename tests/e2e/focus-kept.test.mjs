// Every control whose action takes a while keeps the focus, walked by keyboard in the 800×600
// window against the real core and the fake game server: the title bar's power button (a start
// until the server is ready, then a stop), a player's Op, the whitelist's Add (by Enter and by its
// button) and a name's Remove, a card's Start and Stop, Webhook Save, Generate Key, a
// Select Game card, the Status card's port editor and Set version's field (Enter saves). Where
// the control goes or changes, the focus is on the one that took its place; it is never on the
// page itself. What each press did is said in the page's live region.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, freePort, isolatedPage, pageUrl, recordSaid, said, screenshot, skipWithoutJar as skip, waitUntil } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({
  prefix: 'kw-e2e-focus-',
  name: 'Kept',
  fakeProperties: 'ready.1=fake join Steve\n',
  ramMb: 128,
});

/** Where the focus is: "body" when on the page itself, else the control's tag and name. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? '';
    return `${el.tagName.toLowerCase()} ${name}`.trim();
  });

const card = (page) => page.getByRole('article', { name: 'Kept' });
const localApi = (page) => page.getByRole('region', { name: 'Local Automation API' });
const status = (page) => page.getByRole('region', { name: 'Status' });

// Each step: where it starts, the control the keyboard presses (reached by Tab from the one before
// it where it can be, else given the focus), what shows the action done, where the focus must then
// be and what must have been said.
const STEPS = [
  {
    name: "the title bar's Start, until the server is ready",
    at: '#/server?tab=overview',
    control: (page) => page.locator('.power-button', { hasText: /^Start$/ }),
    done: (page) => page.locator('.power-button', { hasText: /^Stop$/ }).waitFor(),
    focus: 'button Stop',
    heard: 'Kept is ready - it finished starting up.',
  },
  {
    name: "a player's Op",
    at: '#/players',
    control: (page) => page.getByRole('button', { name: 'Op Steve', exact: true }),
    done: (page) => waitUntil('the Op said', async () => (await said(page)).includes('Steve is now an operator.')),
    // The same button, turned into Steve's Deop.
    focus: 'button Deop Steve',
    heard: 'Steve is now an operator.',
  },
  {
    name: "the whitelist's Add, by Enter in its field",
    at: '#/players?tab=lists',
    control: (page) => page.getByRole('region', { name: 'Whitelist' }).getByPlaceholder('Username'),
    act: async (page) => {
      await page.keyboard.type('Alex');
      await page.keyboard.press('Enter');
    },
    done: (page) => page.getByRole('region', { name: 'Whitelist' }).getByRole('heading', { name: 'Whitelist (1)' }).waitFor(),
    focus: 'input Whitelist: username',
    heard: 'Alex added to Whitelist.',
  },
  {
    // The emptied field leaves Add disabled: the focus it had goes to the field, for the next name.
    name: "the whitelist's Add button",
    control: (page) => page.getByRole('region', { name: 'Whitelist' }).getByPlaceholder('Username'),
    act: async (page) => {
      await page.keyboard.type('Steve');
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'button Add', 'Tab reaches Add');
      await page.keyboard.press('Enter');
    },
    done: (page) => page.getByRole('region', { name: 'Whitelist' }).getByRole('heading', { name: 'Whitelist (2)' }).waitFor(),
    focus: 'input Whitelist: username',
    heard: 'Steve added to Whitelist.',
  },
  {
    // The row goes with its button: the focus goes to the list's field.
    name: "a whitelisted name's Remove",
    control: (page) => page.getByRole('region', { name: 'Whitelist' }).getByRole('listitem').filter({ hasText: 'Steve' }).getByRole('button', { name: 'Remove' }),
    done: (page) => page.getByRole('region', { name: 'Whitelist' }).getByRole('heading', { name: 'Whitelist (1)' }).waitFor(),
    focus: 'input Whitelist: username',
  },
  {
    name: "the title bar's Stop",
    at: '#/server?tab=overview',
    control: (page) => page.locator('.power-button', { hasText: /^Stop$/ }),
    done: (page) => page.locator('.power-button', { hasText: /^Start$/ }).waitFor(),
    focus: 'button Start',
    heard: 'Kept stopped.',
  },
  {
    name: "a card's Start",
    at: '#/all-servers',
    control: (page) => card(page).getByRole('button', { name: 'Start' }),
    done: (page) => card(page).getByRole('button', { name: 'Stop', exact: true }).waitFor(),
    focus: 'button Stop',
    heard: 'Kept is ready - it finished starting up.',
  },
  {
    name: "a card's Stop",
    control: (page) => card(page).getByRole('button', { name: 'Stop', exact: true }),
    done: (page) => card(page).getByRole('button', { name: 'Start' }).waitFor(),
    focus: 'button Start',
    heard: 'Kept stopped.',
  },
  {
    name: 'Webhook Save',
    at: '#/settings?tab=notifications',
    control: (page) => page.getByRole('region', { name: 'Webhook Notifications' }).getByRole('button', { name: 'Save' }),
    done: (page) => page.getByRole('region', { name: 'Webhook Notifications' }).locator('.webhook-result').filter({ hasText: 'Saved.' }).waitFor(),
    focus: 'button Save',
    heard: 'Saved.',
  },
  {
    name: "the local API's Generate Key",
    at: '#/settings?tab=advanced',
    control: (page) =>
      localApi(page).getByRole('button', {
        name: /^(Generate|Regenerate) Key$/,
      }),
    done: (page) => localApi(page).getByRole('button', { name: 'Hide' }).waitFor(),
    focus: 'button Regenerate Key',
    heard: 'New key generated and shown.',
  },
  {
    name: "the Status card's port editor, closed by Enter",
    at: '#/server?tab=overview',
    control: (page) => status(page).getByRole('button', { name: 'Change port' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      const editor = status(page).getByRole('textbox', { name: 'Port' });
      await editor.waitFor();
      assert.equal(await focused(page), 'input Port', 'the editor takes the focus');
      await page.keyboard.press('Control+A');
      await page.keyboard.type(String(await freePort()));
      await page.keyboard.press('Enter');
    },
    done: (page) => status(page).getByRole('textbox', { name: 'Port' }).waitFor({ state: 'detached' }),
    focus: 'button Change port',
    heard: 'Port updated.',
  },
  {
    name: "Set version's field, saved by Enter",
    at: '#/server?tab=overview',
    control: (page) => status(page).getByRole('button', { name: 'Set version' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      const field = status(page).getByRole('textbox', { name: 'Version' });
      await field.waitFor();
      assert.equal(await focused(page), 'input Version', 'the field takes the focus');
      await page.keyboard.type('1.20.4');
      await page.keyboard.press('Enter');
    },
    done: (page) => status(page).getByText('1.20.4', { exact: true }).waitFor(),
    focus: 'span 1.20.4',
  },
  {
    name: 'a Select Game card',
    at: '#/select-game',
    control: (page) => page.getByRole('button', { name: /^Minecraft/ }),
    done: (page) => page.waitForURL(/#\/(all-servers|wizard)/),
    focus: 'main',
  },
];

describe('a control busy with its action keeps the focus', () => {
  test('walked by keyboard at 800×600, no press leaves the focus on the page', { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
    await recordSaid(context);
    const dropped = [];
    try {
      for (const step of STEPS) {
        if (step.at) {
          await page.goto(pageUrl(step.at));
          await page.reload();
        }
        try {
          const control = step.control(page);
          await control.waitFor();
          await waitUntil('the control enabled', () => control.isEnabled());
          await control.focus();
          const before = (await said(page)).length;
          // Watched from the press on: a focus dropped only while the action runs is caught as well.
          await page.evaluate(() => {
            window.__dropped = false;
            window.__watch = setInterval(() => {
              if (document.activeElement === document.body || document.activeElement === null) window.__dropped ||= location.hash;
            }, 5);
          });
          if (step.act) await step.act(page);
          else await page.keyboard.press('Enter');
          await step.done(page);
          if (step.heard)
            await waitUntil(`"${step.heard}" said`, async () => (await said(page)).slice(before).includes(step.heard)).catch(
              () => {},
            );
          const at = await focused(page);
          const droppedMeanwhile = await page.evaluate(() => {
            clearInterval(window.__watch);
            return window.__dropped;
          });
          const heard = step.heard === undefined || (await said(page)).slice(before).includes(step.heard);
          if (at === 'body' || droppedMeanwhile || !at.startsWith(step.focus) || !heard)
            dropped.push(
              `${step.name}: focus ${droppedMeanwhile ? `dropped to the page meanwhile (at ${droppedMeanwhile}), then ` : ''}on "${at}"${heard ? '' : `, "${step.heard}" not said`}`,
            );
        } catch (e) {
          dropped.push(`${step.name}: ${String(e).split('\n')[0]}`);
          await screenshot(page, `e2e-focus-kept-failed-${STEPS.indexOf(step)}.png`);
        }
        if (step.name === "a card's Start") await screenshot(page, 'e2e-focus-kept-card-800.png');
      }
      assert.deepEqual(dropped, [], `${dropped.length} of ${STEPS.length} dropped the focus or said nothing`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('stop_server', { folder: suite.folder }).catch(() => {});
    }
  });
});
