// The "go to" box (Ctrl+K) in a window of 800x600: it opens afresh with every place listed before
// anything is typed, it opens above a dialog that is open and keeps the keyboard as dialogs do, and
// Tab shows where the focus is on every control of a dialog; every place it lists that names a tab
// or a control, and every keyword that does, opens that tab with the control in sight and focused.
// Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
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

/** The results by their names (labels), each with its description (where it leads) or null. */
const resultNames = (palette) =>
  palette.getByRole('option').evaluateAll((options) =>
    options.map((o) => [o.getAttribute('aria-labelledby'), o.getAttribute('aria-describedby')].map((id) => (id ? document.getElementById(id).textContent : null))),
  );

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
    // Each result is named by its label alone; one found by a keyword that names a control says so beside it.
    await input.fill('log');
    assert.deepEqual(await resultNames(palette), [
      ['Console', null],
      ['Diagnostics', 'AI Log Analyzer'],
      ['Roles & Admins', null],
      ['Account', null],
    ]);
    // As a screen reader has them: the label the name, where it leads the description.
    const { nodes } = await (await context.newCDPSession(page)).send('Accessibility.getFullAXTree');
    const heard = nodes.filter((n) => n.role?.value === 'option').map((n) => [n.name?.value, n.description?.value ?? null]);
    assert.deepEqual(heard, [
      ['Console', null],
      ['Diagnostics', 'AI Log Analyzer'],
      ['Roles & Admins', null],
      ['Account', null],
    ]);
    await screenshot(page, 'palette-log.png');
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

// A key or a press made while the place chosen is still being opened keeps the focus where it went:
// the palette opened again at once (its field), or a tab pressed. The place is another tab of the
// view shown, whose heading stays, so that the page goes on looking for a new one for a while. The
// page's clock is held from the choice on, the action made, and only then every frame and timer the
// palette may wait for run.
const ACTS = [
  {
    what: 'the palette opened again',
    act: async (page) => {
      await page.keyboard.press('Control+k');
      await page.keyboard.type('dia');
    },
    kept: (page) => page.getByRole('dialog', { name: 'Go to' }).getByPlaceholder('Go to…'),
  },
  {
    what: 'a tab pressed',
    act: (page) => page.getByRole('tab', { name: 'Console', exact: true }).click(),
    kept: (page) => page.getByRole('tab', { name: 'Console', exact: true }),
  },
];

test('a key or a press made while the place chosen opens keeps the focus where it went', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const kept = [];
  for (const { what, act, kept: keeper } of ACTS) {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
    try {
      await page.clock.install();
      await page.goto(pageUrl('#/server?tab=console'));
      await page.getByRole('heading', { level: 1, name: 'Server' }).waitFor();
      const palette = page.getByRole('dialog', { name: 'Go to' });
      await page.keyboard.press('Control+k');
      await palette.getByPlaceholder('Go to…').fill('Automations');
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1_000);
      await page.keyboard.press('Enter');
      await palette.waitFor({ state: 'detached' });
      await act(page);
      const control = keeper(page);
      assert.equal(await control.evaluate((el) => el === document.activeElement), true, `${what}: focused at once`);
      // Longer than the palette waits for a heading or a control.
      await page.clock.runFor(20_000);
      const focused = await control.evaluate((el) => el === document.activeElement);
      kept.push([what, focused || (await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 60)))]);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  }
  assert.deepEqual(kept, ACTS.map(({ what }) => [what, true]));
});

/** The palette's places as the page has them: its source module, bundled for node. */
async function paletteEntries() {
  const require = createRequire(new URL('../../web/package.json', import.meta.url));
  const entries = fileURLToPath(new URL('../../web/src/shell/palette/entries.ts', import.meta.url));
  const out = await require('esbuild').build({ entryPoints: [entries], bundle: true, write: false, format: 'esm', platform: 'node', logLevel: 'silent' });
  return (await import(`data:text/javascript,${encodeURIComponent(out.outputFiles[0].text)}`)).paletteEntries;
}

// What takes the focus where a place leads: the control a view marks (`place=`), by its role and
// name; or else the tab the route names (`tab=`), by its label under the view's path. `unless`: the
// one state in which the control may be missing or wait (Container Mode needs Docker and a stopped
// server), when the tab takes the focus instead.
const CONTROLS = {
  'console-command': ['textbox', 'Console command'],
  'scheduled-restarts': ['checkbox', 'Automatically restart the server on a schedule'],
  rules: ['combobox', 'Trigger'],
  'jvm-flags': ['button', 'Default'],
  'max-ram': ['slider', 'Max RAM'],
  'container-mode': ['checkbox', /^Run this server inside Docker/, 'no usable Container Mode'],
  'world-tuning': ['slider', 'View Distance'],
  'auto-debugger': ['button', 'Scan for Errors'],
  'log-analyzer': ['button', /^Choose/],
  operators: ['textbox', 'Operators: username'],
  'config-search': ['textbox', 'Search config keys'],
  'plugin-generator': ['button', 'Plugin Generator'],
  'config-generator': ['button', 'Config Generator'],
  'server-icon': ['button', 'Upload Icon'],
  motd: ['textbox', /^MOTD/],
  'backup-schedule': ['checkbox', 'Automatically back up on a schedule'],
  'cloud-backup': ['button', /^Cloud Backup/],
  'ai-key': ['textbox', 'Anthropic API Key'],
  game: ['button', 'Switch game…'],
  theme: ['button', 'Dark'],
};
const TABS = {
  '/server': { console: 'Console', automations: 'Automations', performance: 'Performance', diagnostics: 'Diagnostics' },
  '/players': { online: 'Online', lists: 'Whitelist & Bans', admins: 'Roles & Admins', permissions: 'Permissions', invites: 'Invites' },
  '/content': { library: 'Mods & Plugins', ai: 'AI Generator' },
  '/world': { appearance: 'Appearance', files: 'Files', livemap: 'Live Map' },
  '/networking': { domain: 'Custom Domain' },
  '/settings': { ai: 'AI Provider', advanced: 'Advanced' },
  '/account': { account: 'Account', security: 'Security' },
};

/**
 * The places to walk to: every place after the sidebar's found by its label, where its route names a
 * tab or a control; every keyword that names a control or a tab; and two keywords that name
 * nothing, which lead to their entry's tab. Each with what to type, the result to open (its label,
 * and where it says it leads), and what must take the focus, or why the walk cannot say.
 */
function placesToWalk(entries) {
  const found = (query, entry, lead) => {
    const to = lead?.to ?? entry.to;
    const [path, search = ''] = to.split('?');
    const params = new URLSearchParams(search);
    const place = params.get('place');
    const tab = params.get('tab') && TABS[path]?.[params.get('tab')];
    const control = place && CONTROLS[place];
    const lacking = (place && !control) || (params.get('tab') && !tab) ? `no control or tab known for ${to}` : null;
    return { query, label: entry.label, where: lead?.where ?? null, tab: tab ?? null, control: control ?? null, lacking };
  };
  const places = entries.slice(7).filter((e) => e.to.includes('?')).map((e) => found(e.label, e));
  for (const entry of entries) for (const [word, lead] of Object.entries(entry.leads ?? {})) places.push(found(word, entry, lead));
  const byWord = (word) => entries.find((e) => e.keywords?.includes(word) && !e.leads?.[word]);
  places.push(found('logs', byWord('logs')), found('luckperms', byWord('luckperms')));
  return places;
}

/**
 * How the highlighted result is drawn: its label, and where it leads beside it (smaller), each whole
 * on one line inside the result, nothing cut and nothing overlapping; "" when it is.
 */
const resultDrawing = (page) =>
  page.evaluate(() => {
    const option = document.querySelector('[role="option"][aria-selected="true"]');
    const item = option.getBoundingClientRect();
    const pad = parseFloat(getComputedStyle(option).paddingRight);
    const label = option.querySelector('.palette-label');
    const where = option.querySelector('.palette-where');
    const faults = [];
    for (const [part, what] of where ? [[label, label.textContent], [where, where.dataset.where]] : [[label, label.textContent]]) {
      const r = part.getBoundingClientRect();
      if (part.scrollWidth > part.clientWidth + 0.5) faults.push(`"${what}" cut`);
      if (r.right > item.right - pad + 0.5 || r.left < item.left) faults.push(`"${what}" past the result's edge`);
    }
    const lines = document.createRange();
    lines.selectNodeContents(label);
    if (lines.getClientRects().length > 1) faults.push(`"${label.textContent}" wrapped`);
    // The smaller hint, drawn from its attribute, is no higher than one line of the label.
    if (where && where.getBoundingClientRect().height > label.getBoundingClientRect().height + 0.5) faults.push(`"${where.dataset.where}" wrapped`);
    if (where && where.getBoundingClientRect().left < label.getBoundingClientRect().right) faults.push('the two overlap');
    if (where && parseFloat(getComputedStyle(where).fontSize) >= parseFloat(getComputedStyle(label).fontSize)) faults.push('where it leads is not smaller');
    return faults.join(', ');
  });

test('every place that names a tab or a control opens that tab with the control in sight and focused', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const places = placesToWalk(await paletteEntries());
  assert.deepEqual(places.filter((p) => p.lacking).map((p) => `"${p.query}": ${p.lacking}`), []);
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  const missed = [];
  try {
    // A running server and a saved AI key: the state in which every control named is there and usable.
    await core('save_api_key', { key: 'sk-ant-palette' });
    await startUntilReady(suite.folder);
    await page.goto(pageUrl('#/all-servers'));
    await page.getByRole('article', { name: 'Keyed' }).waitFor();
    const palette = page.getByRole('dialog', { name: 'Go to' });
    await page.keyboard.press('Control+k');
    assert.equal((await palette.boundingBox()).width, 440);
    await page.keyboard.press('Escape');
    for (const place of places) {
      const what = `"${place.query}"`;
      try {
        await page.keyboard.press('Control+k');
        await palette.getByPlaceholder('Go to…').fill(place.query);
        // The result shows its label alone as its name, and says where a keyword leads beside it.
        const result = palette.getByRole('option', { name: place.label, exact: true });
        const names = (await resultNames(palette)).map(([name]) => name);
        const at = names.indexOf(place.label);
        if (at < 0) {
          missed.push(`${what} gives ${JSON.stringify(names)}, not "${place.label}"`);
          await page.keyboard.press('Escape');
          continue;
        }
        const where = (await resultNames(palette))[at][1];
        if (where !== place.where) missed.push(`${what}: "${place.label}" says it leads to ${JSON.stringify(where)}, not ${JSON.stringify(place.where)}`);
        for (let i = 0; i < at; i++) await page.keyboard.press('ArrowDown');
        if ((await result.getAttribute('aria-selected')) !== 'true') missed.push(`${what}: "${place.label}" is not highlighted`);
        const drawing = await resultDrawing(page);
        if (drawing) missed.push(`${what}: ${drawing}`);
        if (place.query === 'theme') await screenshot(page, 'e2e-palette-theme-result-800.png');
        if (place.query === 'op') await screenshot(page, 'e2e-palette-op-result-800.png');
        await page.keyboard.press('Enter');
        await palette.waitFor({ state: 'detached' });
        const tab = place.tab && chosenTab(page, place.tab);
        if (tab) await tab.waitFor();
        const [role, name, unless] = place.control ?? [];
        let wanted = role ? page.locator('main').getByRole(role, { name, exact: typeof name === 'string' }) : tab;
        if (unless && !((await wanted.count()) > 0 && (await wanted.isEnabled()))) wanted = tab;
        const focused = () => wanted.evaluate((el) => el === document.activeElement).catch(() => false);
        // Where the focus settles: the view may take it to its heading before the control is drawn.
        const settled = async () => (await focused()) && (await inSight(wanted));
        // A place that never settles is told below, with where the focus is.
        await waitUntil(`${what} settled`, settled).catch(() => {});
        if (!(await focused())) {
          const now = await page.evaluate(() => {
            const el = document.activeElement;
            return `${el?.tagName.toLowerCase()} "${(el?.getAttribute('aria-label') ?? el?.textContent ?? '').trim().slice(0, 40)}"`;
          });
          missed.push(`${what}: the focus is on ${now}, at ${await page.evaluate(() => location.hash)}`);
          await screenshot(page, `e2e-palette-missed-${place.query.replace(/\W+/g, '-')}.png`);
        } else if (!(await inSight(wanted))) missed.push(`${what}: focused out of sight`);
        if (place.query === 'theme') await screenshot(page, 'e2e-palette-theme-800.png');
        if (place.query === 'security') await screenshot(page, 'e2e-palette-security-800.png');
      } catch (e) {
        missed.push(`${what}: ${String(e).split('\n')[0]}`);
        await screenshot(page, `e2e-palette-failed-${place.query.replace(/\W+/g, '-')}.png`);
      }
    }
    assert.deepEqual(missed, [], `${missed.length} misses over ${places.length} places`);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await stopAndWait(suite.folder).catch(() => {});
  }
});
