// Every action button of every view, pressed by keyboard in the 800×600 window against the real core
// and the fake game server: once its action is done (or has failed: outside services are out of
// reach here, and a failure is an answer as well), the focus is on the control pressed, or where
// that control went or changed on the one in its place; never on the page itself, and never on a
// control the user did not come from. A dialog that opened another view leaves the focus on that
// view's heading. The server runs once, for the steps that need it running.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  core,
  fakeServerSuite,
  isolatedPage,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({
  prefix: 'kw-e2e-action-focus-',
  name: 'Pressed',
  fakeProperties: '',
  ramMb: 128,
});

const region = (page, name) => page.getByRole('region', { name });
const button = (scope, name) => scope.getByRole('button', { name, exact: true });
const dialog = (page) => page.getByRole('dialog');
const noDialog = (page) => dialog(page).waitFor({ state: 'detached' });
const heading = (page, name) => page.locator('main h1').filter({ hasText: new RegExp(`^${name}$`) });
// A card by its title (one without a label of its own is no region).
const card = (page, title) =>
  page.locator('section.view-card', {
    has: page.getByRole('heading', { name: title, exact: true }),
  });

// Each step: where it starts (the view and tab, loaded afresh; else where the last one ended), what the user does first, the button
// the keyboard presses (given the focus, then Enter, or `key`), what shows the action done beyond the
// button's own wait, where the focus must then be (the button itself when not named), and the name
// of a screenshot taken then.
const STOPPED = [
  {
    name: "Performance's Save",
    at: '#/server?tab=performance',
    control: (page) => page.locator('.tuning-actions').getByRole('button', { name: 'Save' }),
  },
  {
    name: "Automations' scheduled-command Add",
    at: '#/server?tab=automations',
    prepare: (page) => page.getByLabel('Scheduled command').fill('save-all'),
    control: (page) => button(card(page, 'Scheduled Commands'), 'Add'),
    done: (page) => card(page, 'Scheduled Commands').locator('li', { hasText: 'save-all' }).waitFor(),
    focus: (page) => page.getByLabel('Scheduled command'),
    shot: 'scheduled-add',
  },
  {
    name: "Automations' scheduled-command Remove",
    at: '#/server?tab=automations',
    control: (page) => button(card(page, 'Scheduled Commands'), 'Remove'),
    done: (page) => card(page, 'Scheduled Commands').locator('li', { hasText: 'save-all' }).waitFor({ state: 'detached' }),
    focus: (page) => page.getByLabel('Scheduled command'),
  },
  {
    name: "Automations' fleet Create Fleet Rule",
    at: '#/server?tab=automations',
    prepare: async (page) => {
      const fleet = card(page, 'Fleet Automations');
      await fleet.getByPlaceholder('Nightly restart').fill('Nightly');
      await fleet.getByRole('checkbox', { name: /Pressed/ }).check();
    },
    control: (page) => button(card(page, 'Fleet Automations'), 'Create Fleet Rule'),
    done: (page) => card(page, 'Fleet Automations').getByText('Nightly', { exact: true }).waitFor(),
    focus: (page) => card(page, 'Fleet Automations').getByPlaceholder('Nightly restart'),
  },
  {
    name: "Automations' fleet Remove",
    at: '#/server?tab=automations',
    control: (page) => button(card(page, 'Fleet Automations'), 'Remove'),
    done: (page) => card(page, 'Fleet Automations').getByText('Nightly', { exact: true }).waitFor({ state: 'detached' }),
    focus: (page) => card(page, 'Fleet Automations').getByPlaceholder('Nightly restart'),
  },
  {
    name: "Diagnostics' Scan for Errors",
    at: '#/server?tab=diagnostics',
    control: (page) => page.getByRole('button', { name: 'Scan for Errors' }),
  },
  {
    name: "Networking's Check",
    at: '#/networking?tab=port',
    control: (page) => button(page.locator('main'), 'Check'),
  },
  {
    name: "Networking's Discover Router",
    at: '#/networking?tab=port',
    prepare: (page) => page.getByRole('button', { name: 'Advanced' }).click(),
    control: (page) => page.getByRole('button', { name: 'Discover Router' }),
    done: noDialog,
  },
  {
    name: "Networking's UPnP Enable",
    at: '#/networking?tab=port',
    control: (page) => page.locator('#pf-upnp-port').locator('..').getByRole('button', { name: 'Enable', exact: true }),
    done: noDialog,
  },
  {
    name: "Custom Domain's Use This Address",
    at: '#/networking?tab=domain',
    prepare: (page) => page.getByLabel('Tunnel address').fill('play.example.net:25565'),
    control: (page) => page.getByRole('button', { name: 'Use This Address' }),
  },
  {
    name: 'Back Up Now',
    at: '#/backups',
    control: (page) => page.getByRole('button', { name: 'Back Up Now' }),
    done: (page) => region(page, 'Existing Backups').getByRole('button', { name: 'Delete' }).waitFor(),
  },
  {
    name: "a backup's Delete, confirmed",
    at: '#/backups',
    control: (page) => region(page, 'Existing Backups').getByRole('button', { name: 'Delete' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      await button(dialog(page), 'Delete').waitFor();
      await button(dialog(page), 'Delete').focus();
      await page.keyboard.press('Enter');
    },
    done: async (page) => {
      await noDialog(page);
      await page.getByText('No backups yet.').waitFor();
    },
    focus: (page) => page.getByRole('button', { name: 'Back Up Now' }),
  },
  {
    name: "World's Save",
    at: '#/world?tab=settings',
    control: (page) => page.locator('.ws-save').getByRole('button', { name: 'Save' }),
  },
  {
    name: "Files' Create Folder",
    at: '#/world?tab=files',
    prepare: (page) => page.getByLabel('New folder name').fill('scripts'),
    control: (page) => page.getByRole('button', { name: 'Create Folder' }),
    done: (page) => page.locator('select[aria-label="Folder"] option[value="scripts"]').waitFor({ state: 'attached' }),
    focus: (page) => page.getByLabel('New folder name'),
  },
  {
    name: "Updates' Check for Updates",
    at: '#/content?tab=library',
    prepare: (page) => page.getByRole('button', { name: 'Set up weekly scans' }).click(),
    control: (page) => page.getByRole('button', { name: 'Check for Updates' }),
  },
  {
    name: "Config Search's Rescan",
    at: '#/content?tab=library',
    prepare: async (page) => {
      // The library's own tab bar, under the view's: at 800 px its last tabs are in its "More" menu.
      await page.locator('main .tab-more > button').nth(1).click();
      await page.getByRole('menuitem', { name: 'Config Search', exact: true }).click();
    },
    control: (page) => page.getByRole('button', { name: 'Rescan' }),
  },
  {
    name: "the AI Generator's Generate",
    at: '#/content?tab=ai',
    prepare: (page) => page.getByLabel('Describe the settings').fill('no pvp'),
    control: (page) => page.getByRole('button', { name: 'Generate', exact: true }),
  },
  {
    name: "Settings' Save This Server As Template, then its Save",
    at: '#/settings?tab=server',
    control: (page) => page.getByRole('button', { name: 'Save This Server As Template' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      await page.keyboard.type('Plain');
      await button(dialog(page), 'Save').focus();
      await page.keyboard.press('Enter');
    },
    done: noDialog,
  },
  {
    name: "Settings' template Delete",
    at: '#/settings?tab=server',
    prepare: (page) => page.getByLabel('Saved template').selectOption({ label: 'Plain' }),
    control: (page) => button(region(page, 'Server Template'), 'Delete'),
    done: (page) => page.getByLabel('Saved template').waitFor({ state: 'detached' }),
    focus: (page) => page.getByRole('button', { name: 'Save This Server As Template' }),
  },
  {
    name: 'Webhook Send Test',
    at: '#/settings?tab=notifications',
    prepare: (page) => region(page, 'Webhook Notifications').getByRole('textbox').first().fill('https://example.net/hook'),
    control: (page) => button(region(page, 'Webhook Notifications'), 'Send Test'),
  },
  {
    name: "Account's Log in",
    at: '#/account',
    prepare: async (page) => {
      await page.getByLabel('Email').fill('someone@example.net');
      await page.getByLabel('Password').fill('secret');
    },
    control: (page) => page.locator('main form').getByRole('button', { name: 'Log in', exact: true }),
  },
];

const RUNNING = [
  {
    name: "the console's Send",
    shot: 'console-send',
    at: '#/server?tab=console',
    prepare: (page) => page.getByLabel('Console command').fill('list'),
    control: (page) => page.getByRole('button', { name: 'Send' }),
    done: (page) => page.locator('.console-feedback').waitFor(),
    focus: (page) => page.getByLabel('Console command'),
  },
  {
    name: "the console's saved command Save",
    at: '#/server?tab=console',
    prepare: async (page) => {
      await page.getByLabel('Console command').fill('list');
      await page.getByText('Saved commands').click();
      await page.getByLabel('Macro name').fill('Who');
    },
    control: (page) => page.locator('.macro-editor').getByRole('button', { name: 'Save' }),
    done: (page) => page.getByRole('button', { name: 'Delete macro Who' }).waitFor(),
    focus: (page) => page.getByLabel('Macro name'),
  },
  {
    // Right after the Save: the saved commands live as long as the page.
    name: "the console's saved command Delete",
    control: (page) => page.getByRole('button', { name: 'Delete macro Who' }),
    done: (page) => page.getByRole('button', { name: 'Delete macro Who' }).waitFor({ state: 'detached' }),
    focus: (page) => page.getByLabel('Console command'),
  },
  {
    name: "the title bar's Take snapshot",
    at: '#/server?tab=overview',
    prepare: (page) => page.getByRole('button', { name: 'More server actions' }).click(),
    control: (page) => page.getByRole('menuitem', { name: 'Take snapshot' }),
    focus: (page) => page.getByRole('button', { name: 'More server actions' }),
  },
  {
    name: "Automations' Restart Now",
    at: '#/server?tab=automations',
    control: (page) => page.getByRole('button', { name: 'Restart Now' }),
    done: (page) => page.locator('.power-button', { hasText: /^Stop$/ }).waitFor(),
  },
];

// The dialogs that open a view: the folder picker answers with the test's folders.
const OPENING = [
  {
    name: 'Add Server, in the dialog for a server one already has',
    at: '#/all-servers',
    prepare: async (page) => {
      await page.getByRole('button', { name: 'New Server' }).first().click();
      await dialog(page).getByRole('button', { name: 'Add a server I already have' }).click();
      await dialog(page).getByRole('checkbox').check();
    },
    control: (page) => button(dialog(page), 'Add Server'),
    done: (page) => heading(page, 'Server').waitFor(),
    focus: (page) => heading(page, 'Server'),
  },
  {
    name: "a card's Clone, then Clone Server",
    at: '#/all-servers',
    prepare: async (page) => {
      await page.getByRole('article', { name: 'Pressed' }).getByRole('button', { name: 'Clone' }).click();
      await button(dialog(page), 'Choose Parent Folder').click();
      await dialog(page).locator('code').waitFor();
    },
    control: (page) => button(dialog(page), 'Clone Server'),
    done: (page) => heading(page, 'Server').waitFor(),
    focus: (page) => heading(page, 'Server'),
  },
];

/** Where the focus is: "body" when on the page itself, else the control's tag and name. */
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    const name = el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40) ?? '';
    return `${el.tagName.toLowerCase()} ${name}`.trim();
  });

/** Runs the steps; answers what each that failed did, as "step: what". */
async function press(page, steps) {
  const wrong = [];
  for (const step of steps) {
    try {
      if (step.at) {
        await page.goto(pageUrl(step.at));
        await page.reload();
      }
      if (step.prepare) await step.prepare(page);
      const control = step.control(page).first();
      await control.waitFor();
      await waitUntil('the control enabled', () => control.isEnabled());
      await control.focus();
      // Watched from the press on: a focus dropped only while the action runs is caught as well.
      await control.evaluate((el) => {
        window.__pressed = el;
        window.__dropped = false;
        window.__watch = setInterval(() => {
          if (document.activeElement === document.body || document.activeElement === null) window.__dropped = true;
        }, 5);
      });
      if (step.act) await step.act(page);
      else await page.keyboard.press(step.key ?? 'Enter');
      // The pressed control waits no more: gone, or neither busy nor disabled with the focus on it.
      await waitUntil(
        'the action done',
        () =>
          page.evaluate(() => {
            const el = window.__pressed;
            return !el.isConnected || (el.getAttribute('aria-disabled') !== 'true' && !document.querySelector('[aria-busy="true"]'));
          }),
      );
      if (step.done) await step.done(page);
      const expected = (step.focus ?? step.control)(page).first();
      const onIt = await expected.evaluate((el) => el === document.activeElement).catch(() => false);
      const dropped = await page.evaluate(() => {
        clearInterval(window.__watch);
        return window.__dropped;
      });
      if (step.shot) await screenshot(page, `e2e-action-focus-${step.shot}.png`);
      if (!onIt || dropped)
        wrong.push(`${step.name}: focus ${dropped ? 'dropped to the page meanwhile, then ' : ''}on "${await focused(page)}"`);
    } catch (e) {
      wrong.push(`${step.name}: ${String(e).split('\n')[0]}`);
      await screenshot(page, `e2e-action-focus-failed-${step.name.replace(/[^a-z]+/gi, '-')}.png`);
    }
  }
  return wrong;
}

describe('every action button keeps the focus', () => {
  test('pressed by keyboard at 800×600, no action leaves the focus on the page or elsewhere', { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
    const adopted = path.join(suite.root, 'Adopted');
    const copies = path.join(suite.root, 'copies');
    mkdirSync(adopted);
    // A world for Back Up Now to back up.
    mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
    writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
    mkdirSync(copies);
    writeFileSync(path.join(adopted, 'paper-1.20.4-496.jar'), '');
    writeFileSync(path.join(adopted, 'server.properties'), 'server-port=25600\n');
    let picked = adopted;
    await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify(picked),
      }),
    );
    // A key the AI Generator needs to show its Generate; the model is out of reach, so it fails.
    await core('save_api_key', { key: 'sk-ant-e2e' });
    const wrong = [];
    try {
      wrong.push(...(await press(page, STOPPED)));
      await screenshot(page, 'e2e-action-focus-stopped.png');
      await startUntilReady(suite.folder);
      wrong.push(...(await press(page, RUNNING)));
      await stopAndWait(suite.folder);
      wrong.push(...(await press(page, OPENING.slice(0, 1))));
      await core('set_saved_server_folder', { folder: suite.folder });
      picked = copies;
      wrong.push(...(await press(page, OPENING.slice(1))));
      await screenshot(page, 'e2e-action-focus-opened.png');
      const count = STOPPED.length + RUNNING.length + OPENING.length;
      assert.deepEqual(wrong, [], `${wrong.length} of ${count} actions left the focus on the page or elsewhere`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(suite.folder).catch(() => {});
      for (const f of [adopted, path.join(copies, 'Pressed Copy')]) await core('remove_known_server', { folder: f }).catch(() => {});
      await core('set_saved_server_folder', { folder: suite.folder }).catch(() => {});
    }
  });
});
