// The "go to" box (Ctrl+K) in a window of 800x600: it opens afresh with every place listed before
// anything is typed, it opens above a dialog that is open and keeps the keyboard as dialogs do, and
// Tab shows where the focus is on every control of a dialog; every place it lists that names a tab
// or a control opens that tab with the control in sight and focused. Screenshots go to
// test-artifacts/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TEST_MS, chosenTab, core, fakeServerSuite, inSight, isolatedPage, pageUrl, screenshot, skipWithoutJar, startUntilReady, stopAndWait, waitUntil } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({
  prefix: 'kw-e2e-palette-',
  name: 'Keyed',
  // The World Tuning card shows the settings the file has.
  properties: 'view-distance=10\nsimulation-distance=10\n',
  fakeProperties: '',
  ramMb: 256,
});

const focusInDialog = (page) =>
  page.evaluate(() => {
    const dialog = document.activeElement?.closest('[role="dialog"]');
    return dialog ? (dialog.getAttribute('aria-label') ?? dialog.querySelector('h2')?.textContent ?? '') : null;
  });

/** The dialog drawn on top at the middle of the palette's input: what a click there would reach. */
const dialogOnTop = (page) =>
  page.evaluate(() => {
    const r = document.querySelector('.palette-input')?.getBoundingClientRect();
    if (!r) return null;
    const dialog = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest('[role="dialog"]');
    return dialog?.getAttribute('aria-label') ?? dialog?.querySelector('h2')?.textContent ?? null;
  });

/** The focused control's ring: its outline, else its box shadow ("" when it shows none). */
const focusRing = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    const s = getComputedStyle(el);
    const ring = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) > 0 ? `outline ${s.outlineWidth}` : s.boxShadow !== 'none' ? 'shadow' : '';
    return [el.textContent.trim() || el.getAttribute('type') || el.tagName, ring];
  });

test('the palette lists its places at once, opens above a dialog and keeps the keyboard', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.goto(pageUrl('#/all-servers'));
    await page.getByRole('article', { name: 'Keyed' }).waitFor();
    const palette = page.getByRole('dialog', { name: 'Go to' });
    const input = palette.getByPlaceholder('Go to…');
    const options = palette.getByRole('option');

    // Opened, it lists every place before anything is typed, the first highlighted.
    await page.keyboard.press('Control+k');
    await input.waitFor();
    const everyPlace = await options.allTextContents();
    assert.equal(everyPlace.length, 27);
    assert.deepEqual(everyPlace.slice(0, 7), ['Server', 'Players', 'Content', 'World & Files', 'Networking', 'Backups', 'All Servers']);
    assert.equal(everyPlace.at(-1), 'New server');
    assert.equal(await options.first().getAttribute('aria-selected'), 'true');
    await screenshot(page, 'palette-open.png');
    // A query typed and left behind is not there at the next opening.
    await input.fill('back');
    assert.deepEqual(await options.allTextContents(), ['Backups', 'Automated Backups', 'Cloud Backups']);
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+k');
    assert.equal(await input.inputValue(), '');
    assert.deepEqual(await options.allTextContents(), everyPlace);
    await page.keyboard.press('Control+k');
    await palette.waitFor({ state: 'detached' });

    // Over the Clone dialog: the palette lies on top and keeps the focus and the typed text.
    await page.getByRole('article', { name: 'Keyed' }).getByRole('button', { name: 'Clone' }).click();
    const clone = page.getByRole('dialog').filter({ has: page.getByRole('heading', { name: 'Clone "Keyed"' }) });
    await clone.getByLabel('New server name').waitFor();
    await page.keyboard.press('Control+k');
    await input.waitFor();
    assert.equal(await dialogOnTop(page), 'Go to');
    await page.keyboard.type('all');
    for (const key of ['Shift+Tab', 'Shift+Tab', 'Tab', 'Tab', 'Tab']) {
      await page.keyboard.press(key);
      assert.equal(await focusInDialog(page), 'Go to', `after ${key}`);
    }
    assert.equal(await input.inputValue(), 'all');
    await screenshot(page, 'palette-over-dialog.png');
    // Escape closes the palette alone; the dialog beneath has the focus again.
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    assert.equal(await focusInDialog(page), 'Clone "Keyed"');

    // Every control of the dialog shows the focus when Tab reaches it.
    await clone.getByLabel('New server name').focus();
    const rings = [];
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press('Tab');
      rings.push(await focusRing(page));
    }
    assert.deepEqual(rings.map(([name, ring]) => [name, ring !== '']), [
      ['Choose Parent Folder', true],
      ['radio', true],
      ['radio', true],
      ['Cancel', true],
    ]);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test("a place chosen in the palette takes the focus to its view: the first Tab reaches the view's first control", { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.goto(pageUrl('#/all-servers'));
    await page.getByRole('article', { name: 'Keyed' }).waitFor();
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Go to' });
    await palette.getByPlaceholder('Go to…').fill('Backups');
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Back Up Now' }).waitFor();
    await page.waitForFunction(() => document.activeElement?.closest('main') != null);
    await page.keyboard.press('Tab');
    const [focused, first] = await page.evaluate(() => {
      const controls = [...document.querySelectorAll('main input, main button, main select, main a[href]')].filter((el) => !el.disabled && el.getClientRects().length > 0);
      return [document.activeElement?.outerHTML.slice(0, 80), controls[0]?.outerHTML.slice(0, 80)];
    });
    assert.equal(focused, first, "the first Tab lands on the view's first control");
    await screenshot(page, 'palette-focus-in-view.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

// Each place the palette lists that names a tab or a control: what is typed, the result it then
// highlights, and what takes the focus once it is opened: the control (`role`, `name`, within the
// tab `tab`), or the tab itself. `unless`: the one state in which the control may be missing or
// wait (Container Mode needs Docker and a stopped server), when the tab takes the focus instead.
const tabOnly = (query, result = query, tab = result) => ({ query, result, tab });
const control = (query, result, tab, role, name, extra = {}) => ({ query, result, tab, role, name, ...extra });
const PLACES = [
  ...['Console', 'Automations', 'Performance', 'Diagnostics', 'Whitelist & Bans', 'Roles & Admins', 'Permissions', 'Invites'].map((t) =>
    tabOnly(t),
  ),
  ...['AI Generator', 'Appearance', 'Files', 'Live Map', 'Custom Domain'].map((t) => tabOnly(t)),
  tabOnly('logs', 'Console'),
  tabOnly('luckperms', 'Permissions'),
  tabOnly('kick', 'Players › Online', 'Online'),
  tabOnly('security', 'Account › Security', 'Security'),
  control('command', 'Console › Command', 'Console', 'textbox', 'Console command'),
  control('restart', 'Automations › Scheduled Restarts', 'Automations', 'checkbox', 'Automatically restart the server on a schedule'),
  control('rules', 'Automations › Create rule', 'Automations', 'combobox', 'Trigger'),
  control('jvm', 'Performance › Presets', 'Performance', 'button', 'Default'),
  control('ram', 'Performance › Max RAM', 'Performance', 'slider', 'Max RAM'),
  control('docker', 'Performance › Container Mode', 'Performance', 'checkbox', /^Run this server inside Docker/, { unless: 'no usable Container Mode' }),
  control('tuning', 'Performance › World Tuning', 'Performance', 'slider', 'View Distance'),
  control('crash', 'Diagnostics › Auto Debugger', 'Diagnostics', 'button', 'Scan for Errors'),
  control('log analyzer', 'Diagnostics › AI Log Analyzer', 'Diagnostics', 'button', /^Choose/),
  control('ban', 'Whitelist & Bans › Banned Players', 'Whitelist & Bans', 'textbox', 'Banned Players: username'),
  control('op', 'Whitelist & Bans › Operators', 'Whitelist & Bans', 'textbox', 'Operators: username'),
  control('Config Search', 'Config Search', 'Mods & Plugins', 'textbox', 'Search config keys'),
  control('plugin', 'AI Generator › Plugin Generator', 'AI Generator', 'button', 'Plugin Generator'),
  control('config generator', 'AI Generator › Config Generator', 'AI Generator', 'button', 'Config Generator'),
  control('icon', 'Appearance › Server Icon', 'Appearance', 'button', 'Upload Icon'),
  control('motd', 'Appearance › MOTD', 'Appearance', 'textbox', /^MOTD/),
  control('Automated Backups', 'Automated Backups', null, 'checkbox', 'Automatically back up on a schedule'),
  control('Cloud Backups', 'Cloud Backups', null, 'button', /^Cloud Backup/),
  control('api key', 'Settings › AI Provider › API Key', 'AI Provider', 'textbox', 'Anthropic API Key'),
  control('game', 'Settings › Advanced › Game', 'Advanced', 'button', 'Switch game…'),
  control('theme', 'Account › Theme', 'Account', 'button', 'Dark'),
  control('light', 'Account › Theme', 'Account', 'button', 'Dark'),
];

test('every place that names a tab or a control opens that tab with the control in sight and focused', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  const missed = [];
  try {
    // A running server and a saved AI key: the state in which every control named is there and usable.
    await core('save_api_key', { key: 'sk-ant-palette' });
    await startUntilReady(suite.folder);
    await page.goto(pageUrl('#/all-servers'));
    await page.getByRole('article', { name: 'Keyed' }).waitFor();
    const palette = page.getByRole('dialog', { name: 'Go to' });
    for (const place of PLACES) {
      const what = `"${place.query}"`;
      try {
        await page.keyboard.press('Control+k');
        await palette.getByPlaceholder('Go to…').fill(place.query);
        const highlighted = await palette.getByRole('option', { selected: true }).textContent();
        if (highlighted !== place.result) missed.push(`${what} highlights "${highlighted}", not "${place.result}"`);
        if (place.query === 'theme') await screenshot(page, 'e2e-palette-theme-result-800.png');
        await page.keyboard.press('Enter');
        await palette.waitFor({ state: 'detached' });
        const tab = place.tab && chosenTab(page, place.tab);
        if (tab) await tab.waitFor();
        let wanted = place.role ? page.locator('main').getByRole(place.role, { name: place.name, exact: typeof place.name === 'string' }) : tab;
        if (place.unless && !((await wanted.count()) > 0 && (await wanted.isEnabled()))) wanted = tab;
        const focused = () => wanted.evaluate((el) => el === document.activeElement).catch(() => false);
        // Where the focus settles: the view may take it to its heading before the control is drawn.
        const settled = async () => (await focused()) && (await inSight(wanted));
        // A place that never settles is told below, with where the focus is.
        await waitUntil(`${what} settled`, settled).catch(() => {});
        if (!(await focused())) {
          const at = await page.evaluate(() => {
            const el = document.activeElement;
            return `${el?.tagName.toLowerCase()} "${(el?.getAttribute('aria-label') ?? el?.textContent ?? '').trim().slice(0, 40)}"`;
          });
          missed.push(`${what}: the focus is on ${at}, at ${await page.evaluate(() => location.hash)}`);
          await screenshot(page, `e2e-palette-missed-${place.query.replace(/\W+/g, '-')}.png`);
        } else if (!(await inSight(wanted))) missed.push(`${what}: focused out of sight`);
        if (place.query === 'theme') await screenshot(page, 'e2e-palette-theme-800.png');
        if (place.query === 'security') await screenshot(page, 'e2e-palette-security-800.png');
      } catch (e) {
        missed.push(`${what}: ${String(e).split('\n')[0]}`);
        await screenshot(page, `e2e-palette-failed-${place.query.replace(/\W+/g, '-')}.png`);
      }
    }
    assert.deepEqual(missed, [], `${missed.length} misses over ${PLACES.length} places`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await stopAndWait(suite.folder).catch(() => {});
  }
});
