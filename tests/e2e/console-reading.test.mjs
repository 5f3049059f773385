// The console as a reader meets it in the 800×600 window, against the fake game server: at least
// 15 rows of text in sight, long lines wrapped; scrolled up to read while the server floods it (the 500 kept lines turn over),
// the lines in sight stay in sight; "Jump to newest" goes back to the newest line, which is then
// followed again.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, startUntilReady, stopAndWait, waitUntil } from './support.mjs';

const suite = fakeServerSuite({ prefix: 'kw-e2e-reading-', name: 'delta', fakeProperties: '', ramMb: 128 });

/** The texts of the console lines wholly inside the line area. */
const linesInSight = (page) =>
  page.locator('.console-area').evaluate((area) => {
    const box = area.getBoundingClientRect();
    return [...area.querySelectorAll('.console-line')]
      .filter((l) => {
        const r = l.getBoundingClientRect();
        return r.height > 0 && r.top >= box.top && r.bottom <= box.bottom;
      })
      .map((l) => l.textContent);
  });

describe('reading the console', () => {
  test('shows 15 rows of text at 800×600, wraps a long line, and holds the lines read while the server floods it', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const flood = async (n) => {
      const before = (await core('get_console_capture', { folder })).length;
      await core('send_server_command', { folder, command: `fake flood ${n}` });
      await waitUntil('the flood in the capture', async () => (await core('get_console_capture', { folder })).length >= before + n);
    };
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/server?tab=console'));
      await page.getByRole('log', { name: 'Console output' }).waitFor();
      await flood(600);
      // The page has the flood's last line in sight.
      const last = (await core('get_console_capture', { folder })).at(-1);
      await waitUntil('the newest line in sight', async () => (await linesInSight(page)).includes(last));
      await screenshot(page, 'e2e-console-800.png');
      // Fifteen rows of text in sight: a line longer than the area wraps onto rows of its own.
      const rows = await page.locator('.console-area').evaluate((area) => {
        const box = area.getBoundingClientRect();
        const row = parseFloat(getComputedStyle(area).lineHeight);
        return [...area.querySelectorAll('.console-line')]
          .map((l) => l.getBoundingClientRect())
          .filter((r) => r.height > 0 && r.top >= box.top && r.bottom <= box.bottom)
          .reduce((n, r) => n + Math.round(r.height / row), 0);
      });
      assert.ok(rows >= 15, `${rows} rows of text in sight at 800×600`);
      // The command field is in sight with them, without scrolling the view.
      assert.equal(await page.locator('main').evaluate((m) => m.scrollTop), 0);
      const field = await page.getByRole('textbox', { name: 'Console command' }).boundingBox();
      assert.ok(field && field.y + field.height <= 600, 'the command field is in sight');

      // Scrolled up to read: the lines in sight stay while more come and the oldest are dropped.
      await page.locator('.console-area').evaluate((a) => (a.scrollTop = a.scrollHeight / 2));
      await page.getByRole('button', { name: 'Jump to newest' }).waitFor();
      const read = await linesInSight(page);
      // Half the 500 lines are above the ones read: three floods of 60 leave them kept.
      for (let i = 0; i < 3; i++) {
        const before = await page.locator('.console-line').first().textContent();
        await flood(60);
        // The page has taken the new lines: the oldest kept has changed.
        await waitUntil('the oldest lines dropped', async () => (await page.locator('.console-line').first().textContent()) !== before);
        assert.deepEqual(await linesInSight(page), read);
      }
      await screenshot(page, 'e2e-console-reading-800.png');

      await page.getByRole('button', { name: 'Jump to newest' }).click();
      await page.getByRole('button', { name: 'Jump to newest' }).waitFor({ state: 'detached' });
      await flood(20);
      const newest = (await core('get_console_capture', { folder })).at(-1);
      await waitUntil('the newest line in sight again', async () => (await linesInSight(page)).includes(newest));

      // A line wider than the area wraps: nothing is read by scrolling sideways.
      const long = `the long line ${'is long and goes on '.repeat(12)}end`;
      await core('send_server_command', { folder, command: `say ${long}` });
      const line = page.locator('.console-line', { hasText: 'end' }).last();
      await line.waitFor();
      await page.getByRole('button', { name: 'Jump to newest' }).waitFor({ state: 'detached' });
      const fit = await page.locator('.console-area').evaluate((a) => ({ scroll: a.scrollWidth, client: a.clientWidth }));
      assert.ok(fit.scroll <= fit.client, `console text ${fit.scroll} px wide in a ${fit.client} px area`);
      await screenshot(page, 'e2e-console-wrapped-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });
});
