// The "go to" box (Ctrl+K) in a window of 800x600: it opens afresh with every place listed before
// anything is typed, it opens above a dialog that is open and keeps the keyboard as dialogs do, and
// Tab shows where the focus is on every control of a dialog. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { TEST_MS, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({ prefix: 'kw-e2e-palette-', name: 'Keyed', fakeProperties: '', ramMb: 256 });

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
