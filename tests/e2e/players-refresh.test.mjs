// The Players page's Refresh against the real core and the fake game server, whose server.properties
// holds a negative max-players (World & Files saves numbers as typed): the server answers "There are
// 2 of a max of -5 players online", and Refresh lists both players.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { SERVER_START_MS, collectProblems, core, fakeServerSuite, pageUrl, screenshot, skipWithoutJar as skip, waitUntil } from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-refresh-',
  name: 'delta',
  properties: 'max-players=-5\n',
  // Online from the start with no join line in the log: only the answer to `list` tells of them.
  fakeProperties: 'players=Steve,Alex\n',
  ramMb: 128,
});

describe('Players Refresh', () => {
  test('reads a list reply that names a negative max', { skip, timeout: 120_000 }, async () => {
    const { browser, folder } = suite;
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    await context.route((url) => !url.href.startsWith(process.env.KW_URL), (route) => route.abort());
    const page = await context.newPage();
    const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR_FAILED'));
    try {
      assert.equal(await core('start_server', { folder }), null);
      await waitUntil(
        'the ready line',
        async () => (await core('get_console_capture', { folder })).some((l) => /Done \(/.test(l)),
        SERVER_START_MS,
      );
      await page.goto(pageUrl('#/players'));
      await page.getByRole('heading', { name: 'Online (0)' }).waitFor({ timeout: 30_000 });
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('heading', { name: 'Online (2)' }).waitFor();
      const names = await page.locator('.players-name').allTextContents();
      assert.deepEqual(names, ['Alex', 'Steve']);
      assert.equal(await page.locator('.players-error').count(), 0);
      await screenshot(page, 'e2e-players-refresh-negative-max.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('stop_server', { folder }).catch(() => {});
    }
  });
});
