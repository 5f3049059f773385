// Every place of the page in the window's first size, 800×600, as a new user meets it: each route of
// the router and each tab of every tab bar in it (the "More" menus' included), read from the page
// itself so that a new view is walked too. No visible control may end past the window's right edge
// or show its text cut or wrapped, no info tip shown may leave the window, neither the document nor
// the main area may scroll sideways, and with the notices' strip up the sidebar's last place is
// still there to reach. The rows, bars and dialogs that hold long real names show them whole. A
// server's long name gives way in the title bar, its switcher, the cards and the status card (cut
// with "…", whole on hover and to a screen reader) and no control of the title bar overlaps another;
// the dialogs keep their controls inside them.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import {
  TEST_MS,
  animationsDone,
  clickUncovered,
  collectProblems,
  consoleAnswers,
  core,
  dialogOverflow,
  dropFakeServerFolder,
  fakeServerFolder,
  fakeServerSuite,
  pageUrl,
  screenshot,
  showRoute,
  skipWithoutJar,
  stopAndWait,
  chooseInBar,
  routedPaths,
  tabLabels,
} from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-layout-',
  name: 'Roomy',
  fakeProperties: '',
  ramMb: 256,
});

// A real name of 63 characters, without a space to break at.
const LONG_NAME = 'Our-family-weekend-survival-server-with-friends-and-cousins-2024';
let long = {};
after(() => dropFakeServerFolder(long.root, long.folder));

/**
 * Where the page draws `name` as it stands, and what is wrong there: cut without "…", cut with no
 * hover text of the whole name, or spilling out of the box it sits in (a card, a panel, a menu, the
 * title bar). Answers the places (their classes) and the faults.
 */
const nameShown = (page, name) =>
  page.evaluate((name) => {
    const places = [];
    const faults = [];
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const el = t.parentElement;
      if (t.textContent.trim() !== name || el.getClientRects().length === 0) continue;
      const where = el.className || el.tagName.toLowerCase();
      places.push(where);
      const r = el.getBoundingClientRect();
      const box = el.closest('article, .panel, [role="menu"], .titlebar, [role="dialog"]')?.getBoundingClientRect();
      if (box && (r.left < box.left - 0.5 || r.right > box.right + 0.5)) faults.push(`${where} spills out of its box (${Math.round(r.right)} > ${Math.round(box.right)})`);
      if (r.right > document.documentElement.clientWidth + 0.5) faults.push(`${where} leaves the window`);
      if (el.scrollWidth <= el.clientWidth + 1) continue;
      if (getComputedStyle(el).textOverflow !== 'ellipsis') faults.push(`${where} is cut without "…"`);
      if (el.closest('[title]')?.getAttribute('title') !== name) faults.push(`${where} is cut with no hover text of the whole name`);
    }
    return { places, faults };
  }, name);

/** The title bar's controls that leave the window or overlap another, as "a overlaps b". */
const titleBarClashes = (page) =>
  page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const controls = [...document.querySelectorAll('.titlebar button')]
      .filter((el) => el.getClientRects().length > 0)
      .map((el) => ({ label: (el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 24), r: el.getBoundingClientRect() }));
    const found = controls.filter(({ r }) => r.left < -0.5 || r.right > width + 0.5).map(({ label }) => `"${label}" leaves the window`);
    controls.forEach((a, i) =>
      controls.slice(i + 1).forEach((b) => {
        const across = Math.min(a.r.right, b.r.right) - Math.max(a.r.left, b.r.left);
        const down = Math.min(a.r.bottom, b.r.bottom) - Math.max(a.r.top, b.r.top);
        if (across > 0.5 && down > 0.5) found.push(`"${a.label}" overlaps "${b.label}" by ${Math.round(across)} px`);
      }),
    );
    return found;
  });

/** What does not fit 800 px: the visible controls past the right edge, and the boxes that scroll sideways. */
const overflow = (page) =>
  page.evaluate(() => {
    const width = document.documentElement.clientWidth;
    const controls = [...document.querySelectorAll('button, input, select, textarea, a[href], [role="tab"], [role="switch"]')]
      .filter((el) => {
        const r = el.getBoundingClientRect();
        return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden' && r.right > width + 0.5;
      })
      .map((el) => `${el.outerHTML.slice(0, 90)} ends at ${Math.round(el.getBoundingClientRect().right)}`);
    const main = document.querySelector('main');
    const scrolls = [document.scrollingElement, main]
      .filter((box) => box && box.scrollWidth > box.clientWidth)
      .map((box) => `${box.tagName} scrolls sideways (${box.scrollWidth} > ${box.clientWidth})`);
    return [...controls, ...scrolls];
  });

/**
 * What a control shows only in part at 800 px: each visible button, tab, link and choice (a radio
 * button's or a check box's label, a list's chosen option) whose text is cut, wraps onto a second
 * line or spills out of it, a field whose placeholder is cut, and a tab bar whose tabs take two
 * rows. The fonts are the page's own, so the widths are those a user sees in this engine.
 */
const cutText = (page) =>
  page.evaluate(() => {
    const found = [];
    const shown = (el) => {
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden' && !el.closest('[aria-hidden="true"]');
    };
    const name = (el) => `"${(el.textContent || el.getAttribute('placeholder') || el.getAttribute('aria-label') || '').trim().slice(0, 40)}"`;
    const canvas = document.createElement('canvas').getContext('2d');
    const textWidth = (text, style) => {
      canvas.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
      return canvas.measureText(text).width;
    };
    const contentWidth = (el, style) => el.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    // The line boxes of each of the element's texts: one rect per line a text takes.
    const texts = (el) => {
      const found = [];
      const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
      for (let t = walker.nextNode(); t; t = walker.nextNode()) {
        if (t.textContent.trim() === '' || !shown(t.parentElement)) continue;
        const range = document.createRange();
        range.selectNodeContents(t);
        found.push([...range.getClientRects()].filter((r) => r.width > 0));
      }
      return found.filter((rects) => rects.length > 0);
    };
    const lineCount = (rects) => new Set(rects.map((r) => Math.round(r.top / 4))).size;
    const controls = document.querySelectorAll('button, a[href], [role="tab"], [role="menuitem"], label:has(input[type="radio"], input[type="checkbox"])');
    for (const el of controls) {
      if (!shown(el) || el.closest('[role="listbox"], .palette')) continue;
      const all = texts(el);
      if (all.length === 0) continue;
      const rects = all.flat();
      const box = el.getBoundingClientRect();
      const style = getComputedStyle(el);
      // The label is the control's first text: a card that is a button may hold a description
      // after it, a link in running text wraps with its sentence, and a sentence beside a check
      // box wraps as the paragraph it is.
      const inRunningText = el.tagName === 'A' && style.display === 'inline' && el.parentElement.textContent.trim().length > el.textContent.trim().length;
      const sentence = el.tagName === 'LABEL' && el.textContent.trim().length > 60;
      if (!inRunningText && !sentence && lineCount(all[0]) > 1) found.push(`${name(el)} wraps onto ${lineCount(all[0])} lines`);
      else if (Math.max(...rects.map((r) => r.right)) > box.right + 1 || Math.min(...rects.map((r) => r.left)) < box.left - 1)
        found.push(`${name(el)} spills out of its ${Math.round(box.width)} px`);
      else if (el.scrollWidth > el.clientWidth + 1 && style.overflow !== 'visible') found.push(`${name(el)} is cut (${el.scrollWidth} > ${el.clientWidth})`);
    }
    // A list shows its chosen option in its own box; a field its placeholder while empty. The
    // list's arrow takes about 20 px of the box.
    for (const el of document.querySelectorAll('select, input:placeholder-shown, textarea:placeholder-shown')) {
      if (!shown(el)) continue;
      const style = getComputedStyle(el);
      if (el.tagName === 'SELECT') {
        const text = el.selectedOptions[0]?.textContent ?? '';
        const room = contentWidth(el, style) - 20;
        if (textWidth(text, style) > room + 1) found.push(`the list's "${text}" is cut (${Math.round(textWidth(text, style))} > ${Math.round(room)} px)`);
      } else if (el.tagName === 'INPUT') {
        const text = el.getAttribute('placeholder') ?? '';
        const placeholder = getComputedStyle(el, '::placeholder');
        const room = contentWidth(el, style);
        const wide = textWidth(text, { ...style, fontStyle: placeholder.fontStyle, fontWeight: style.fontWeight, fontSize: style.fontSize, fontFamily: style.fontFamily });
        if (wide > room + 1) found.push(`the placeholder ${name(el)} is cut (${Math.round(wide)} > ${Math.round(room)} px)`);
      }
    }
    for (const bar of document.querySelectorAll('[role="tablist"]')) {
      if (!shown(bar)) continue;
      const tops = new Set([...bar.querySelectorAll(':scope > [role="tab"], :scope > * > [role="tab"]')].filter(shown).map((t) => Math.round(t.getBoundingClientRect().top)));
      if (tops.size > 1) found.push(`the tabs of ${bar.getAttribute('aria-label') ?? 'a tab bar'} take ${tops.size} rows`);
    }
    return found;
  });

/**
 * Each info tip of the view as it stands, shown by giving its icon the focus (as Tab does): the tips
 * that leave the window and the boxes that scroll sideways while one shows. `seen` counts the tips
 * shown and notes where they were looked for. The main area is scrolled back to its top afterwards.
 */
async function tipsOutside(page, seen, where) {
  const found = [];
  seen.lookedIn.push(`${where} (${await page.locator('main .info-tip-icon').count()} icons)`);
  for (const icon of await page.locator('main .info-tip-icon').all()) {
    if (!(await icon.isVisible())) continue;
    await icon.focus();
    await page.getByRole('tooltip').waitFor();
    seen.count++;
    found.push(
      ...(await page.evaluate(() => {
        const tip = document.querySelector('[role="tooltip"]');
        const r = tip.getBoundingClientRect();
        const { clientWidth: width, clientHeight: height } = document.documentElement;
        const name = `the tip "${tip.textContent.slice(0, 30)}…"`;
        const out = [];
        if (r.right > width + 0.5) out.push(`${name} ends ${Math.round(r.right - width)} px past the right edge`);
        if (r.left < -0.5) out.push(`${name} starts ${Math.round(-r.left)} px past the left edge`);
        if (r.bottom > height + 0.5) out.push(`${name} ends ${Math.round(r.bottom - height)} px below the window`);
        if (r.top < -0.5) out.push(`${name} starts above the window`);
        for (const box of [document.scrollingElement, document.querySelector('main')])
          if (box && box.scrollWidth > box.clientWidth) out.push(`with ${name} shown ${box.tagName} scrolls sideways (${box.scrollWidth} > ${box.clientWidth})`);
        return out;
      })),
    );
    await icon.evaluate((el) => el.blur());
  }
  await page.evaluate(() => document.querySelector('main')?.scrollTo(0, 0));
  return found;
}

/** Lets a view read what it shows: no skeleton left, and its transitions over. */
async function settle(page) {
  await page.waitForFunction(() => document.querySelector('.skeleton') === null);
  await animationsDone(page);
}

/**
 * Checks the view as it stands, then each tab of every tab bar that came with it (those from index
 * `from` on: the view's own bar first, then the bars a chosen tab brings), each bar on its own, and
 * in each tab the bars that tab brought. Side-by-side bars (a chart's ranges) are walked one after
 * the other, not in every combination.
 */
async function walk(page, where, found, tips, from = 0) {
  await settle(page);
  const name = where.join(' > ');
  for (const problem of [...(await overflow(page)), ...(await cutText(page))]) found.push(`${name}: ${problem}`);
  const bars = page.locator('main .tab-bar');
  const count = await bars.count();
  if (count <= from) await screenshot(page, `layout-${name.replace(/[^a-z0-9]+/gi, '-')}.png`);
  for (const problem of await tipsOutside(page, tips, name)) found.push(`${name}: ${problem}`);
  if (count <= from) return;
  for (let i = from; i < count; i++) {
    const bar = bars.nth(i);
    for (const label of await tabLabels(page, bar)) {
      await chooseInBar(bar, label);
      await walk(page, [...where, typeof label === 'string' ? label : label.more], found, tips, count);
    }
  }
}

describe('layout at 800×600', { skip: skipWithoutJar }, () => {
  test('no view nor tab has a control or a shown info tip past the right edge, cut or wrapped text, or scrolls sideways', { timeout: TEST_MS }, async () => {
    await core('start_server', { folder: suite.folder });
    // A saved key: the AI provider's row shows "Remove Key" beside "Save Key".
    await core('save_api_key', { key: 'sk-ant-layout-check' });
    const page = await suite.browser.newPage({
      viewport: { width: 800, height: 600 },
    });
    const problems = collectProblems(page);
    await page.goto(pageUrl('#/server'));
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    const found = [];
    const tips = { count: 0, lookedIn: [] };
    try {
      for (const route of routedPaths()) {
        await showRoute(page, route);
        await walk(page, [route], found, tips);
      }
    } finally {
      await core('clear_api_key');
    }
    assert.deepEqual(found, []);
    assert.ok(tips.count > 0, `the info tips were shown; looked for in ${tips.lookedIn.join(', ')}`);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('with the notices strip at its tallest, every place of the sidebar stays in sight', { timeout: TEST_MS }, async () => {
    const page = await suite.browser.newPage({
      viewport: { width: 800, height: 600 },
    });
    const problems = collectProblems(page);
    if (!(await core('is_server_running', { folder: suite.folder }))) await core('start_server', { folder: suite.folder });
    await page.goto(pageUrl('#/server?tab=console'));
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    // The crash notice and the feedback invitation together: the strip at its tallest. The crash is
    // asked of the server's console, which answers some while after the server shows running.
    await consoleAnswers(suite.folder);
    await core('send_server_command', {
      folder: suite.folder,
      command: 'fake crash',
    }).catch((e) => e);
    await page.getByText('An error occurred. Server has stopped.').waitFor();
    await page.getByText('Using Kettleway? Email').waitFor();
    // More notices only make the strip scroll within itself: it is never taller than this.
    await page.addStyleTag({ content: '.notice-area { min-height: 40vh; }' });
    await screenshot(page, 'layout-sidebar-notices.png');

    const strip = await page.locator('.notice-area').boundingBox();
    assert.ok(strip.height >= 0.4 * 600 - 1, `the strip is at its tallest: ${strip.height} px`);
    // Every place of the sidebar in sight as it stands, none scrolled out of it.
    const hidden = await page.evaluate(() => {
      const nav = document.querySelector('nav[aria-label="Main"]');
      return [...nav.querySelectorAll('.sidebar-items a')]
        .filter((a) => {
          const r = a.getBoundingClientRect();
          const box = a.parentElement.getBoundingClientRect();
          return r.top < box.top || r.bottom > box.bottom + 0.5 || r.bottom > window.innerHeight;
        })
        .map((a) => a.textContent.trim());
    });
    assert.deepEqual(hidden, []);
    const allServers = page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'All Servers' });
    await clickUncovered(allServers);
    await page.waitForFunction(() => window.location.hash === '#/all-servers');
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('rows, bars and dialogs holding long names show them whole, and keep a figure with its unit', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
    await stopAndWait(suite.folder);
    // Two archives told apart only by their ends, as a user's own copies are.
    const names = ['backup-2026-12-16_14-22-40-before-the-nether-update.zip', 'backup-2026-12-16_14-22-40-before-the-nether-update-2.zip'];
    mkdirSync(path.join(suite.folder, 'copies'), { recursive: true });
    for (const name of names) writeFileSync(path.join(suite.folder, 'copies', name), 'x'.repeat(231));
    const page = await suite.browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    // What is shown in part: a name cut short or whose hover text is not the whole of it, a figure
    // parted from its unit, a parenthesis or a short question broken across lines.
    const notWhole = () =>
      page.evaluate(() => {
        const found = [];
        const lines = (node, from = 0, to = node.textContent.length) => {
          const range = document.createRange();
          range.setStart(node, from);
          range.setEnd(node, to);
          return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top / 4))).size;
        };
        for (const el of document.querySelectorAll('main *, [role="dialog"] *, .undo-bar *')) {
          const style = getComputedStyle(el);
          if (el.getClientRects().length === 0) continue;
          if (style.textOverflow === 'ellipsis' && el.scrollWidth > el.clientWidth + 1) found.push(`"${el.textContent.trim().slice(0, 50)}" is cut`);
          const title = el.getAttribute('title');
          if (title && /\.(zip|jar|txt|json|dat)$/.test(title) && el.textContent !== title) found.push(`"${el.textContent}" hides part of "${title}"`);
        }
        const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let t = walker.nextNode(); t; t = walker.nextNode()) {
          if (!t.parentElement.closest('main, [role="dialog"], .undo-bar') || t.parentElement.getClientRects().length === 0) continue;
          // A parenthesis is kept whole in a sentence built around a field, in a dialog and in a bar.
          const short = t.parentElement.closest('[role="dialog"], .undo-bar') || t.parentElement.closest('p, div, label')?.querySelector('input');
          for (const m of t.textContent.matchAll(short ? /\d+(?:\.\d+)? ?(?:B|KB|MB|GB)\b\)?|\([^()]{1,60}\)\.?/g : /\d+(?:\.\d+)? ?(?:B|KB|MB|GB)\b\)?/g))
            if (lines(t, m.index, m.index + m[0].length) > 1) found.push(`"${m[0]}" is broken across lines`);
          if (t.parentElement.closest('.undo-bar') && t.textContent.trim().endsWith('?') && lines(t) > 1) found.push(`the question "${t.textContent.trim()}" takes ${lines(t)} lines`);
        }
        return found;
      });
    try {
      await page.goto(pageUrl('#/world?tab=files'));
      await page.getByRole('combobox', { name: 'Folder' }).selectOption('copies');
      const rows = page.locator('.folder-file');
      await rows.filter({ hasText: 'update-2.zip' }).waitFor();
      assert.deepEqual(await notWhole(), [], 'the Files view');
      assert.deepEqual(await page.getByRole('button', { name: `Remove ${names[1]}` }).count(), 1, 'a screen reader hears the whole name');
      await rows.last().scrollIntoViewIfNeeded();
      await screenshot(page, 'names-files.png');
      // "Delete All" of the folder waits behind the undo bar as a backup's deletion does, naming the archives.
      await page.getByRole('button', { name: 'Delete All' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await page.locator('.undo-bar.shown').waitFor();
      assert.deepEqual(await notWhole(), [], "the Files view's undo bar");
      await screenshot(page, 'names-files-undo.png');
      await page.locator('.undo-bar').getByRole('button', { name: 'Undo' }).click();
      await rows.filter({ hasText: 'update-2.zip' }).waitFor();
      for (const name of names) assert.ok(existsSync(path.join(suite.folder, 'copies', name)), `${name} is still there`);

      // A backup of the core's own beside them: the Backups view lists what the core made.
      mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
      writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
      await core('create_backup', { folder: suite.folder });
      await page.goto(pageUrl('#/backups'));
      const list = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
      await list.first().waitFor();
      assert.deepEqual(await notWhole(), [], 'the Backups view');
      await list.first().getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('dialog').getByText('Are you sure you want to delete this backup?').waitFor();
      assert.deepEqual(await notWhole(), [], "a backup's delete confirmation");
      await screenshot(page, 'names-backup-delete.png');
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await page.locator('.undo-bar.shown').waitFor();
      assert.deepEqual(await notWhole(), [], "the Backups view's undo bar");
      await screenshot(page, 'names-backup-undo.png');
      await page.locator('.undo-bar').getByRole('button', { name: 'Undo' }).click();

      await page.goto(pageUrl('#/server?tab=automations'));
      await page.getByLabel('Restart interval in hours').waitFor();
      assert.deepEqual(await notWhole(), [], 'the Automations tab');
      await screenshot(page, 'names-automations.png');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test('a long server name gives way in the title bar, its switcher, the cards and the status card', { timeout: TEST_MS }, async () => {
    if (await core('is_server_running', { folder: suite.folder })) await stopAndWait(suite.folder);
    long = await fakeServerFolder({ prefix: 'kw-e2e-layout-long-', name: LONG_NAME, fakeProperties: '', ramMb: 256 });
    const page = await suite.browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    try {
      await page.goto(pageUrl('#/server?tab=overview'));
      await page.getByRole('button', { name: 'Start' }).waitFor();
      await page.locator('.status-card .status-name').waitFor();
      await settle(page);
      assert.deepEqual(await titleBarClashes(page), [], 'the title bar');
      const shown = await nameShown(page, LONG_NAME);
      assert.deepEqual(shown.faults, [], 'the title bar and the status card');
      assert.equal(shown.places.length, 2, `the title bar and the status card show the name: ${shown.places}`);
      assert.equal(await page.locator('.titlebar').getByRole('button', { name: new RegExp(`^${LONG_NAME}`) }).count(), 1, 'a screen reader hears the whole name');
      await screenshot(page, 'layout-long-name-server.png');

      await page.locator('.titlebar .switcher-button').click();
      const item = page.getByRole('menuitem', { name: LONG_NAME });
      await item.waitFor();
      assert.deepEqual((await nameShown(page, LONG_NAME)).faults, [], 'the open switcher');
      assert.deepEqual(await titleBarClashes(page), [], 'the title bar with its switcher open');
      const menu = await page.locator('.switcher-menu').boundingBox();
      assert.ok(menu.x >= 0 && menu.x + menu.width <= 800.5, `the switcher's menu lies in the window: ${JSON.stringify(menu)}`);
      await screenshot(page, 'layout-long-name-switcher.png');
      await page.keyboard.press('Escape');

      await page.goto(pageUrl('#/all-servers'));
      await page.getByRole('article', { name: LONG_NAME }).waitFor();
      await settle(page);
      const cards = await nameShown(page, LONG_NAME);
      assert.deepEqual(cards.faults, [], 'All Servers');
      assert.ok(cards.places.length >= 2, `the card shows the name: ${cards.places}`);
      assert.deepEqual(await titleBarClashes(page), [], 'the title bar on All Servers');
      await screenshot(page, 'layout-long-name-cards.png');
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
    }
  });

  test("every dialog a view opens keeps its controls inside its box", { timeout: TEST_MS }, async () => {
    const { folder } = long.folder ? long : suite;
    mkdirSync(path.join(folder, 'world'), { recursive: true });
    writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
    const made = await core('create_backup', { folder });
    const page = await suite.browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    const found = [];
    /** Opens a dialog with `open`, checks it, saves a screenshot and leaves it by Escape. */
    const check = async (what, open) => {
      await open();
      await page.getByRole('dialog').first().waitFor();
      await animationsDone(page);
      for (const f of await dialogOverflow(page)) found.push(`${what}: ${f}`);
      await screenshot(page, `layout-dialog-${what.replace(/[^a-z0-9]+/gi, '-')}.png`);
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
    };
    try {
      await page.goto(pageUrl('#/all-servers'));
      const card = page.getByRole('article').filter({ has: page.locator('h3', { hasText: path.basename(folder) }) });
      await card.waitFor();
      await check('Add a Server', () => page.getByRole('button', { name: 'New Server' }).last().click());
      await check('Clone', () => card.getByRole('button', { name: 'Clone' }).click());
      await check('Forget Server', async () => {
        await card.getByRole('button', { name: /^More actions for/ }).click();
        await page.getByRole('menuitem', { name: 'Forget Server' }).click();
      });
      await check('palette', () => page.keyboard.press('Control+k'));

      await page.goto(pageUrl('#/backups'));
      const row = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem').first();
      await row.waitFor();
      for (const action of ['Browse', 'Restore', 'Delete']) await check(`backup ${action}`, () => row.getByRole('button', { name: action }).click());
      assert.deepEqual(found, []);
      assert.deepEqual(problems, []);
    } finally {
      await page.close();
      await core('delete_backup', { folder, filename: made.filename }).catch(() => {});
    }
  });
});
