// The Players page's Refresh against the real core and the fake game server, whose server.properties
// holds a negative max-players (World & Files saves numbers as typed): the server answers "There are
// 2 of a max of -5 players online", and the tab lists both players as it opens, and again on Refresh.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, startUntilReady, stopAndWait, waitUntil } from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-refresh-',
  name: 'delta',
  properties: 'max-players=-5\n',
  // Online from the start with no join line in the log: only the answer to `list` tells of them.
  fakeProperties: 'players=Steve,Alex\n',
  ramMb: 128,
});

describe('Players Refresh', () => {
  test('reads a list reply that names a negative max', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, { width: 1280, height: 860 });
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players'));
      // Asked of the server as the tab opens: no Refresh needed.
      await page.getByRole('heading', { name: 'Online (2)' }).waitFor();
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

  // By keyboard alone: each button names its player, and the focus stays on the row's control
  // while its change runs and after (Op turning into Deop and back), or goes to the same control of
  // the next row when a ban takes the player off the list.
  test("a player's buttons name the player and keep the focus", { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, {
      width: 800,
      height: 600,
    });
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);
    try {
      await stopAndWait(folder);
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players'));
      await page.getByRole('heading', { name: 'Online (2)' }).waitFor();
      // Each player is offered the one of Op and Deop that applies.
      await page.getByRole('button', { name: 'Op Alex', exact: true }).waitFor();
      assert.equal(await page.getByRole('button', { name: 'Deop Alex', exact: true }).count(), 0);
      for (const [label, after, list] of [
        ['Op Alex', 'Deop Alex', 'ops.json'],
        ['Deop Alex', 'Op Alex', 'ops.json'],
        ['Whitelist Alex', 'Whitelist Alex', 'whitelist.json'],
      ]) {
        await page.getByRole('button', { name: label, exact: true }).focus();
        await page.keyboard.press('Enter');
        // The change has run once the button is no longer marked busy.
        const done = page.getByRole('button', { name: after, exact: true });
        await waitUntil(`${label} done`, async () => (await done.count()) === 1 && (await done.getAttribute('aria-disabled')) === null);
        assert.equal(await focused(), after, `${label}: the focus stays (${list})`);
      }
      await page.getByRole('button', { name: 'Ban Alex', exact: true }).focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog', { name: 'Ban player?' });
      await dialog.getByRole('button', { name: 'Ban' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('heading', { name: 'Online (1)' }).waitFor();
      await waitUntil('the focus on the next row', async () => (await focused()) === 'Ban Steve');
      await screenshot(page, 'e2e-players-focus-after-ban-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });
});
