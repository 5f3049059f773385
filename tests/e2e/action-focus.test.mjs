// Every action button of every view, pressed by keyboard in the 800×600 window against the real core
// and the fake game server: once its action is done (or has failed: outside services are out of
// reach here, and a failure is an answer as well), the focus is on the control pressed, or where
// that control went or changed on the one in its place; never on the page itself, and never on a
// control the user did not come from. A dialog that opened another view leaves the focus on that
// view's heading. The server runs once, for the steps that need it running. Besides these steps,
// each with what its action needs first, a walk finds the action buttons of every view and tab by
// itself and presses each by keyboard.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  TEST_MS,
  chooseInBar,
  consoleAnswers,
  core,
  fakeServerSuite,
  isolatedPage,
  pageUrl,
  routedPaths,
  screenshot,
  showRoute,
  skipWithoutJar as skip,
  startUntilReady,
  stopAndWait,
  tabLabels,
  waitUntil,
} from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };

// The page's commands as they go out and come back, counted in the page (installed before it loads):
// a press's action is over once every command sent since has had its answer.
const COUNT_COMMANDS = () => {
  window.__sent = 0;
  window.__answered = 0;
  const send = window.fetch.bind(window);
  window.fetch = (input, init) => {
    if (!String(typeof input === 'string' ? input : (input?.url ?? '')).includes('/ipc/')) return send(input, init);
    window.__sent += 1;
    return send(input, init).finally(() => {
      window.__answered += 1;
    });
  };
};

/**
 * Whether the action of the control pressed (`window.__pressed`) is over: no command of the page
 * waits for its answer, and the control is gone (with `goneEnds`) or neither held (unless it stays
 * so, `unavailable`) nor any control marked busy; and so it stays over the two frames drawn after
 * (an answer that leads to another command, or to a busy mark, shows by then). Asked after the
 * press, it cannot take a moment before the action began for its end: the key's handlers have run
 * when the press returns, and the command they sent is counted.
 */
const actionOver = (page, { unavailable = false, goneEnds = false } = {}) =>
  page.evaluate(
    ({ unavailable, goneEnds }) =>
      new Promise((resolve) => {
        const over = () => {
          const el = window.__pressed;
          const held = el.isConnected && el.getAttribute('aria-disabled') === 'true' && !unavailable;
          const idle = (goneEnds && !el.isConnected) || (!held && !document.querySelector('[aria-busy="true"]'));
          return window.__sent === window.__answered && idle;
        };
        if (!over()) return resolve(false);
        const sent = window.__sent;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(over() && window.__sent === sent)));
      }),
    { unavailable, goneEnds },
  );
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
    name: "a file's Rename, confirmed by Enter in its dialog",
    at: '#/world?tab=files',
    prepare: (page) => page.getByRole('combobox', { name: 'Folder', exact: true }).selectOption('notes'),
    control: (page) => page.locator('li', { hasText: 'old.txt' }).getByRole('button', { name: 'Rename' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      await dialog(page).getByLabel('New name').fill('new.txt');
      await page.keyboard.press('Enter');
    },
    done: noDialog,
    focus: (page) => page.locator('li', { hasText: 'new.txt' }).getByRole('button', { name: 'Rename' }),
  },
  {
    name: "a file's Rename in a second folder, confirmed by its button",
    at: '#/world?tab=files',
    prepare: (page) => page.getByRole('combobox', { name: 'Folder', exact: true }).selectOption('papers'),
    control: (page) => page.locator('li', { hasText: 'inner.txt' }).getByRole('button', { name: 'Rename' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      await dialog(page).getByLabel('New name').fill('outer.txt');
      await button(dialog(page), 'Rename').focus();
      await page.keyboard.press('Enter');
    },
    done: noDialog,
    focus: (page) => page.locator('li', { hasText: 'outer.txt' }).getByRole('button', { name: 'Rename' }),
  },
  {
    name: "Automations' Create rule",
    at: '#/server?tab=automations',
    prepare: async (page) => {
      const form = card(page, 'Create rule');
      await form.getByLabel('New command').fill('say hello');
      await button(form, 'Add action').click();
    },
    control: (page) => button(card(page, 'Create rule'), 'Create rule'),
    done: (page) => card(page, 'Rules').getByRole('button', { name: 'Edit' }).waitFor(),
    focus: (page) => card(page, 'Create rule').getByLabel('Trigger'),
  },
  {
    name: "a rule's Edit",
    control: (page) => button(card(page, 'Rules'), 'Edit'),
    done: (page) => button(card(page, 'Rules'), 'Save changes').waitFor(),
    focus: (page) => card(page, 'Rules').getByLabel('Trigger'),
  },
  {
    name: "an edited rule's Save changes",
    control: (page) => button(card(page, 'Rules'), 'Save changes'),
    done: (page) => button(card(page, 'Rules'), 'Edit').waitFor(),
    focus: (page) => button(card(page, 'Rules'), 'Edit'),
  },
  {
    name: "a rule's Remove",
    control: (page) => button(card(page, 'Rules'), 'Remove'),
    done: (page) => page.getByText('No automation rules yet.').waitFor(),
    focus: (page) => card(page, 'Create rule').getByLabel('Trigger'),
  },
  {
    name: 'Set up weekly scans',
    at: '#/content?tab=library',
    control: (page) => page.getByRole('button', { name: 'Set up weekly scans' }),
    done: (page) => page.getByRole('button', { name: 'Check for Updates' }).waitFor(),
    focus: (page) => chosenInBar(page, 'Updates'),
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
    name: "the console's Chat switch",
    at: '#/server?tab=console',
    control: (page) => button(page.getByRole('group', { name: 'Console view' }), 'Chat'),
    done: (page) => page.getByLabel('Search chat').waitFor(),
  },
  {
    name: "the chat's Console switch",
    control: (page) => button(page.getByRole('group', { name: 'Console view' }), 'Console'),
    done: (page) => page.getByLabel('Console command').waitFor(),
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
  {
    // An error line of the server makes an entry of the feed, which lives as long as the page: the
    // view is shown by its address, not loaded. The server was just restarted: its console answers
    // only some while after it shows running.
    name: "Notifications' Clear All",
    prepare: async (page) => {
      await consoleAnswers(suite.folder);
      await core('send_server_command', { folder: suite.folder, command: 'say ERROR for the feed' });
      await showRoute(page, '/notifications');
      await page.locator('.notification-row').first().waitFor();
    },
    control: (page) => page.getByRole('button', { name: 'Clear All' }),
    // The list emptied, Clear All stays where it is, unavailable.
    ends: 'unavailable',
    done: (page) => page.getByText('No notifications yet.').waitFor(),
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
    // The server just added, forgotten: its view goes, and All Servers is shown.
    name: 'Forget Server, confirmed',
    at: '#/settings?tab=server',
    control: (page) => page.getByRole('button', { name: 'Forget Server' }),
    act: async (page) => {
      await page.keyboard.press('Enter');
      await button(dialog(page), 'Forget Server').focus();
      await page.keyboard.press('Enter');
    },
    done: (page) => heading(page, 'Servers').waitFor(),
    focus: (page) => heading(page, 'Servers'),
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

// The chosen tab of the view's inner tab bar (its second): in its row, or named on its "More" button.
const chosenInBar = (page, name) =>
  page
    .locator('main .tab-bar')
    .nth(1)
    .locator(`[role="tab"][aria-selected="true"], .tab-more > button[aria-current="true"]`)
    .filter({ hasText: new RegExp(`^${name}$`) });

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
      // The pressed control waits no more: gone, or neither busy nor disabled with the focus on it
      // (or, for a step that `ends` so, left unavailable).
      await waitUntil('the action done', () => actionOver(page, { unavailable: step.ends === 'unavailable', goneEnds: true }));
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

// The walk over every view and tab: the buttons that act (neither a tab nor a menu's item), found
// in the view as it is drawn, each by its name and place. Those that would end the program or leave
// the page are passed over, each with its reason; none is, today: the system's file picker answers
// "nothing chosen" and the system's opener opens nothing here (both are stood in for).
const PASSED_OVER = new Map([]);

/** The action buttons of the view shown, enabled and drawn: each by its place (its section's heading), name and rank there. */
const actionButtons = (page) =>
  page.evaluate(() => {
    const found = [];
    const ranks = new Map();
    for (const el of document.querySelectorAll('main button')) {
      if (el.disabled || el.getAttribute('aria-disabled') === 'true' || !(el.checkVisibility?.() ?? true)) continue;
      if (el.matches('[role="tab"], [role="menuitem"], .tab-more > button')) continue;
      const name = (el.getAttribute('aria-label') ?? el.textContent ?? '').trim().replace(/\s+/g, ' ');
      const place = el.closest('section, [role="region"], [role="group"], form')?.querySelector('h1, h2, h3')?.textContent?.trim() ?? '';
      const key = `${place} › ${name}`;
      const nth = ranks.get(key) ?? 0;
      ranks.set(key, nth + 1);
      found.push({ place, name, nth, inTab: el.closest('[role="tabpanel"]') !== null });
    }
    return found;
  });

/**
 * Finds the button `b` (as actionButtons gave it) in the view, gives it the focus and watches the
 * focus from then on; false when it is not there (the view changed since).
 */
const aimAt = (page, b) =>
  page.evaluate(({ place, name, nth }) => {
    let rank = 0;
    for (const el of document.querySelectorAll('main button')) {
      if (el.disabled || el.getAttribute('aria-disabled') === 'true' || !(el.checkVisibility?.() ?? true)) continue;
      if (el.matches('[role="tab"], [role="menuitem"], .tab-more > button')) continue;
      const n = (el.getAttribute('aria-label') ?? el.textContent ?? '').trim().replace(/\s+/g, ' ');
      const p = el.closest('section, [role="region"], [role="group"], form')?.querySelector('h1, h2, h3')?.textContent?.trim() ?? '';
      if (n !== name || p !== place || rank++ !== nth) continue;
      el.focus();
      if (document.activeElement !== el) return false;
      window.__pressed = el;
      window.__dropped = false;
      clearInterval(window.__watch);
      window.__watch = setInterval(() => {
        if (document.activeElement === document.body || document.activeElement === null) window.__dropped = true;
      }, 5);
      return true;
    }
    return false;
  }, b);

/**
 * Where the focus is after a press: null when on or next to the control (in the view, or in a
 * dialog or menu it opened; on the view's area or heading when the press showed another view, the
 * view shown before being `view`), else where.
 */
const focusWrong = (page, view) =>
  page.evaluate((before) => {
    const el = document.activeElement;
    const dropped = window.__dropped;
    const what = () => `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim().slice(0, 40)}"`;
    if (!el || el === document.body || el === document.documentElement) return 'on the page';
    if (dropped) return `dropped to the page meanwhile, then on ${what()}`;
    if (window.location.hash.replace(/\?.*$/, '') !== before && el.matches('main, main h1')) return null;
    if (el === window.__pressed || (el.closest('main, [role="dialog"], [role="alertdialog"], [role="menu"]') && !el.matches('main'))) return null;
    return `on ${what()}, outside the view`;
  }, view);

/** Whether a dialog or a menu is open. */
const covered = (page) => page.locator('[role="dialog"], [role="alertdialog"], [role="menu"]').count();

/**
 * The tab bar `at` of the view: found by its tab list's name when it has one (the bars of a view's
 * cards come in as their cards do, in any order), else by its place.
 */
const barAt = (page, { bar, name }) =>
  name
    ? page.locator(`main .tab-bar:has(> [role="tablist"][aria-label=${JSON.stringify(name)}])`)
    : page.locator('main .tab-bar').nth(bar);

/** The name of the view's `i`th tab bar (its tab list's), or null; null too when the view has no such bar now. */
const barName = (page, i) =>
  page.evaluate(
    (i) => document.querySelectorAll('main .tab-bar')[i]?.querySelector(':scope > [role="tablist"]')?.getAttribute('aria-label') ?? null,
    i,
  );

/** Shows the view `route` afresh, then chooses the tabs of `tabs` in turn (each in its bar). */
async function show(page, route, tabs) {
  await page.goto(pageUrl(`#${route}`));
  await page.reload();
  await page.locator('main h1, main h2').first().waitFor();
  for (const tab of tabs) await chooseInBar(barAt(page, tab), tab.label);
  await page.waitForFunction(() => document.querySelector('.skeleton') === null);
}

/**
 * Presses by keyboard each action button of the view shown (the route, with `tabs` chosen), not
 * pressed before (`done`: a button outside the tabs' panels, in another tab of the view), and answers
 * what went wrong, as "where: what".
 * A dialog or menu a press opens is closed by Escape, and the focus checked again then; a server a
 * press started is stopped.
 */
async function pressAll(page, route, tabs, done, counts) {
  const where = [route, ...tabs.map((t) => (typeof t.label === 'string' ? t.label : t.label.more))].join(' › ');
  const wrong = [];
  const hash = await page.evaluate(() => window.location.hash);
  for (const b of await actionButtons(page)) {
    // A button of a tab's own is pressed in each tab it stands in; one of the view's, once.
    const id = `${b.inTab ? where : route} › ${b.place} › ${b.name} #${b.nth}`;
    if (done.has(id)) continue;
    done.add(id);
    if (PASSED_OVER.has(b.name)) {
      counts.passed += 1;
      continue;
    }
    const label = `${where}: "${b.name}"${b.place ? ` in "${b.place}"` : ''}`;
    try {
      if ((await page.evaluate(() => window.location.hash)) !== hash || !(await aimAt(page, b))) {
        await show(page, route, tabs);
        if (!(await aimAt(page, b))) continue;
      }
      counts.pressed += 1;
      const view = await page.evaluate(() => window.location.hash.replace(/\?.*$/, ''));
      await page.keyboard.press('Enter');
      // The action done (a press that never settles is let be after a while: the focus is checked then).
      await waitUntil('the action done', () => actionOver(page), 20_000).catch(() => {});
      const after = await focusWrong(page, view);
      if (after) wrong.push(`${label}: focus ${after}`);
      // Escape closes the topmost dialog or menu: the next is pressed once it has gone.
      for (let i = 0, open = await covered(page); i < 3 && open > 0; i++) {
        await page.keyboard.press('Escape');
        const before = open;
        await waitUntil('the Escape heard', async () => (open = await covered(page)) < before, 10_000).catch(() => {});
      }
      if ((await covered(page)) === 0 && !after) {
        const back = await focusWrong(page, view);
        if (back) wrong.push(`${label}, then Escape: focus ${back}`);
      }
    } catch (e) {
      wrong.push(`${label}: ${String(e).split('\n')[0]}`);
    } finally {
      await page.evaluate(() => clearInterval(window.__watch)).catch(() => {});
      if (await core('is_server_running', { folder: suite.folder })) await stopAndWait(suite.folder);
    }
  }
  return wrong;
}

/** Walks the view `route` as shown: presses its buttons, then does the same in each tab of every tab bar from index `from` on, and in the bars those tabs bring. */
async function walk(page, route, tabs, done, counts, from = 0) {
  const wrong = await pressAll(page, route, tabs, done, counts);
  const bars = page.locator('main .tab-bar');
  const count = await bars.count();
  for (let i = from; i < count; i++) {
    await show(page, route, tabs);
    const at = { bar: i, name: await barName(page, i) };
    for (const label of await tabLabels(page, barAt(page, at))) {
      const next = [...tabs, { ...at, label }];
      await show(page, route, next);
      wrong.push(...(await walk(page, route, next, done, counts, count)));
    }
  }
  return wrong;
}

describe('every action button keeps the focus', () => {
  test('pressed by keyboard at 800×600, no action leaves the focus on the page or elsewhere', { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
    await context.addInitScript(COUNT_COMMANDS);
    const adopted = path.join(suite.root, 'Adopted');
    const copies = path.join(suite.root, 'copies');
    mkdirSync(adopted);
    // A world for Back Up Now to back up.
    mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
    writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
    mkdirSync(copies);
    // Files to rename, in two folders.
    mkdirSync(path.join(suite.folder, 'notes'));
    writeFileSync(path.join(suite.folder, 'notes', 'old.txt'), 'old');
    mkdirSync(path.join(suite.folder, 'papers'));
    writeFileSync(path.join(suite.folder, 'papers', 'inner.txt'), 'inner');
    writeFileSync(path.join(adopted, 'paper-1.20.4-496.jar'), '');
    writeFileSync(path.join(adopted, 'server.properties'), 'server-port=25600\n');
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
      wrong.push(...(await press(page, OPENING.slice(0, 2))));
      await core('set_saved_server_folder', { folder: suite.folder });
      picked = copies;
      wrong.push(...(await press(page, OPENING.slice(2))));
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

// The walk, a test for each view (each under the test limit of its own, however busy the machine):
// a button of a view's own is pressed once, in the first tab it stands in.
describe('the walk: every action button of every view and tab, found in the view, pressed by keyboard', () => {
  const done = new Set();
  const counts = { pressed: 0, passed: 0 };
  let opened = null;
  before(async () => {
    if (skip) return;
    opened = await isolatedPage(suite.browser, VIEWPORT);
    await opened.context.addInitScript(COUNT_COMMANDS);
    // The system's file picker answers "nothing chosen", and its opener opens nothing.
    await opened.page.route(/\/ipc\/plugin%3A(dialog|opener)%7C/, (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }),
    );
    await core('set_saved_server_folder', { folder: suite.folder });
  });
  after(async () => {
    await opened?.context.close();
    if (!skip) await stopAndWait(suite.folder).catch(() => {});
    console.log(`the walk pressed ${counts.pressed} buttons, passed over ${counts.passed}`);
  });
  for (const route of routedPaths()) {
    test(`${route}`, { skip, timeout: TEST_MS }, async () => {
      await show(opened.page, route, []);
      const wrong = await walk(opened.page, route, [], done, counts);
      assert.deepEqual(wrong, [], `${wrong.length} presses in ${route} left the focus on the page or elsewhere`);
    });
  }
  test('every view walked', { skip }, () => {
    assert.ok(counts.pressed > 80, `the walk pressed ${counts.pressed} buttons`);
    assert.deepEqual(opened.problems, []);
  });
});
