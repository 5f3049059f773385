// The Players page's Refresh against the real core and the fake game server, whose server.properties
// holds a negative max-players (World & Files saves numbers as typed): the server answers "There are
// 2 of a max of -5 players online", and Refresh lists both players.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, startUntilReady } from './support.mjs';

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
    const { context, page, problems } = await isolatedPage(browser, { width: 1280, height: 860 });
    try {
      await startUntilReady(folder);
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
