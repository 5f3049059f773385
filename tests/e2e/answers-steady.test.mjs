// Answers that stay in sight without moving what the user is about to click, in a window of
// 800x600, against the real core and the fake game server: a refused name in Whitelist & Bans
// moves no other field or button; a name already listed in another letter case is said to be
// there; a deleted backup's confirmation and undo bar name the archive, and Undo is still offered
// after 3 s; the buttons of Backups keep their place while the server starts and stops, and the
// undo bar lies over none of them. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  SERVER_START_MS,
  TEST_MS,
  core,
  fakeServerSuite,
  holdPageClock,
  inSight,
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
  prefix: 'kw-e2e-steady-',
  name: 'Steady',
  fakeProperties: '',
  ramMb: 128,
});
const listIn = (folder, file) => (existsSync(path.join(folder, file)) ? JSON.parse(readFileSync(path.join(folder, file), 'utf8')) : []);

describe('answers in place', () => {
  test('a refused name moves nothing; a name listed in another case is said to be there', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players?tab=lists'));
      const card = (name) => page.getByRole('region', { name });
      const whitelist = card('Whitelist');
      await waitUntil('the add field enabled', () => whitelist.getByPlaceholder('Username').isEnabled());
      // Where every field and button of the three cards is, and how far the page is scrolled.
      const controls = page.locator('.lists-grid').locator('input, button');
      const places = async () => ({
        scroll: await page.locator('main.main').evaluate((m) => m.scrollTop),
        boxes: await controls.evaluateAll((els) =>
          els.map((e) => [e.getAttribute('aria-label') ?? e.textContent, e.getBoundingClientRect().top]),
        ),
      });

      for (const [name, button] of [
        ['Whitelist', 'Add'],
        ['Banned Players', 'Ban'],
      ]) {
        await card(name).getByPlaceholder('Username').scrollIntoViewIfNeeded();
        const before = await places();
        await card(name).getByPlaceholder('Username').fill('bad name!');
        await card(name).getByRole('button', { name: button, exact: true }).click();
        const refusal = card(name).getByRole('alert');
        await refusal.waitFor();
        assert.ok(await inSight(refusal), `${name}: the refusal is in sight`);
        assert.deepEqual(await places(), before, `${name}: nothing moved`);
        await screenshot(page, `steady-refusal-${button.toLowerCase()}.png`);
        await card(name).getByPlaceholder('Username').fill('');
      }

      const field = whitelist.getByPlaceholder('Username');
      await field.fill('Steve');
      await whitelist.getByRole('button', { name: 'Add', exact: true }).click();
      await whitelist.getByRole('heading', { name: 'Whitelist (1)' }).waitFor();
      await field.fill('steve');
      await whitelist.getByRole('button', { name: 'Add', exact: true }).click();
      const said = whitelist.getByText('Steve is already on the whitelist.');
      await said.waitFor();
      assert.ok(await inSight(said));
      assert.equal(await field.inputValue(), 'steve');
      assert.deepEqual(
        listIn(folder, 'whitelist.json').map((e) => e.name),
        ['Steve'],
      );
      await screenshot(page, 'steady-already-listed.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });

  test("a deleted backup's confirmation and undo bar name the archive; Undo outlasts 3 s", { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    mkdirSync(path.join(folder, 'world'), { recursive: true });
    writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
    const { filename } = await core('create_backup', { folder });
    const archive = path.join(folder, 'backups', filename);
    assert.ok(existsSync(archive));
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await page.clock.install();
      await page.goto(pageUrl('#/backups'));
      const rows = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
      await rows.first().getByRole('button', { name: 'Delete' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('Are you sure you want to delete this backup?').waitFor();
      await dialog.getByText(filename).waitFor();
      await screenshot(page, 'steady-backup-delete-confirm.png');
      // The page's time passes from here only as the test moves it: 4 s of it, however long the
      // steps between take on a busy machine.
      await holdPageClock(page);
      await dialog.getByRole('button', { name: 'Delete' }).click();
      const bar = page.locator('.undo-bar.shown');
      await bar.getByText('Undo Backup deletion?').waitFor();
      await bar.getByText(filename).waitFor();
      await screenshot(page, 'steady-backup-undo.png');
      await page.clock.runFor(4000);
      assert.equal(await bar.count(), 1, 'the bar is still up');
      assert.ok(existsSync(archive), 'the archive waits for the undo');
      await bar.getByRole('button', { name: 'Undo' }).click();
      await rows.first().waitFor();
      assert.equal(await rows.count(), 1);
      assert.ok(existsSync(archive));
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('the buttons of Backups keep their place while the server starts and stops, and the undo bar covers none', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    mkdirSync(path.join(folder, 'world'), { recursive: true });
    writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
    const made = new Set((await core('list_backups', { folder })).map((b) => b.filename));
    // Archives made in the same second are told apart by a number after it.
    while (made.size < 3) made.add((await core('create_backup', { folder })).filename);
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await startUntilReady(folder);
      await page.clock.install();
      await page.goto(pageUrl('#/backups'));
      const rows = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
      const restore = rows.first().getByRole('button', { name: 'Restore' });
      await waitUntil('Restore disabled while the server runs', () => restore.isDisabled());
      // Where every button of the view is.
      const places = () =>
        page.locator('main button').evaluateAll((els) => els.map((b) => [b.textContent, Math.round(b.getBoundingClientRect().top), Math.round(b.getBoundingClientRect().left)]));
      const running = await places();
      // Stopped and started again as the user does, with the title bar's button.
      const power = (name) => page.locator('.titlebar').getByRole('button', { name, exact: true });
      await power('Stop').click();
      await waitUntil('Restore enabled once the server stopped', () => restore.isEnabled());
      await screenshot(page, 'steady-backups-stopped.png');
      assert.deepEqual(await places(), running, 'the server stopping moved no button');
      await power('Start').click();
      await waitUntil('Restore disabled once the server started', () => restore.isDisabled(), SERVER_START_MS);
      assert.deepEqual(await places(), running, 'the server starting moved no button');
      await power('Stop').click();
      await waitUntil('Restore enabled', () => restore.isEnabled());

      // The view scrolled to its foot, where the rows left after a deletion end: the bar covers none of
      // them. The page's clock stands still from here, so the bar stays up while the test looks.
      await page.locator('main.main').evaluate((m) => (m.scrollTop = m.scrollHeight));
      await holdPageClock(page);
      await rows.first().getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      const bar = page.locator('.undo-bar.shown');
      await bar.waitFor();
      await waitUntil('the bar in its place', () => bar.evaluate((b) => new DOMMatrix(getComputedStyle(b).transform).f === 0 && getComputedStyle(b).opacity === '1'));
      const covered = await page.evaluate(() => {
        const main = document.querySelector('main').getBoundingClientRect();
        return [...document.querySelectorAll('main button, main input, main select')]
          .filter((el) => {
            const r = el.getBoundingClientRect();
            const x = r.left + r.width / 2;
            const y = r.top + r.height / 2;
            if (r.width === 0 || y < main.top || y > main.bottom) return false;
            return document.elementFromPoint(x, y)?.closest('.undo-bar') != null;
          })
          .map((el) => el.textContent || el.getAttribute('aria-label'));
      });
      assert.deepEqual(covered, [], 'the undo bar lies over no control');
      await screenshot(page, 'steady-undo-bar-covers-none.png');
      await bar.getByRole('button', { name: 'Undo' }).click();
      await waitUntil('the backup back', async () => (await rows.count()) === made.size);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });
});
