// Where a view opens, in a window of 800x600, against the real core and the fake game server: the
// Console tab of a server that has written a few hundred lines opens on its newest line and
// follows new ones until the user scrolls up; "Dashboard" from the foot of All Servers opens the
// server's view at its top; a card's "Change port" opens the overview with the port field in sight
// and uncovered. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  core,
  fakeServerSuite,
  freePort,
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
  prefix: 'kw-e2e-open-',
  name: 'Opening',
  fakeProperties: 'ready.1=fake flood 300\nready.2=fake print The newest line of the start\n',
  ramMb: 128,
});

/** The box of `locator`, or a failure naming `what` when it is not drawn. */
async function box(locator, what) {
  const b = await locator.boundingBox();
  assert.ok(b, `${what} is not drawn`);
  return b;
}

/** Whether the whole of `locator` lies in the window and inside `within` (a box), if given. */
async function inSight(locator, what, within = { x: 0, y: 0, width: VIEWPORT.width, height: VIEWPORT.height }) {
  const b = await box(locator, what);
  const r = {
    top: Math.max(0, within.y),
    bottom: Math.min(VIEWPORT.height, within.y + within.height),
  };
  return b.y >= r.top - 0.5 && b.y + b.height <= r.bottom + 0.5;
}

/** Whether the element at the centre of `locator` is that element or inside it (nothing covers it). */
const uncovered = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return top !== null && (top === el || el.contains(top));
  });

const mainScroll = (page) => page.locator('main.main').evaluate((m) => m.scrollTop);

describe('where a view opens', () => {
  test('the console opens at its newest line and follows new lines until the user scrolls up', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    await startUntilReady(folder);
    await waitUntil(
      'the newest line',
      async () => (await core('get_console_capture', { folder })).some((l) => l.endsWith('The newest line of the start')),
    );
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await page.goto(pageUrl('#/server'));
      await page.getByRole('tab', { name: 'Console' }).click();
      const area = page.getByRole('log', { name: 'Console output' });
      const lines = area.locator('.console-line');
      await lines.filter({ hasText: 'The newest line of the start' }).waitFor();
      await waitUntil('the flood drawn', async () => (await lines.count()) >= 300);
      await screenshot(page, 'views-console-newest.png');
      const last = lines.last();
      assert.ok(await inSight(last, 'the newest line', await box(area, 'the console')), 'the newest line is in sight');
      assert.ok(await inSight(page.getByLabel('Console command'), 'the command field'), 'the command field is in sight');

      // A new line follows while the user has not scrolled up.
      await core('send_server_command', {
        folder,
        command: 'fake print Said after opening',
      });
      const said = lines.filter({ hasText: 'Said after opening' });
      await said.waitFor();
      await waitUntil('the new line in sight', async () => inSight(said, 'the new line', await box(area, 'the console')));

      // Scrolled up, the user keeps their place while lines come.
      await area.hover();
      await page.mouse.wheel(0, -600);
      await waitUntil('scrolled up', async () => (await area.evaluate((a) => a.scrollHeight - a.scrollTop - a.clientHeight)) > 300);
      const kept = await area.evaluate((a) => a.scrollTop);
      await core('send_server_command', {
        folder,
        command: 'fake print Said while reading',
      });
      await lines.filter({ hasText: 'Said while reading' }).waitFor();
      assert.equal(await area.evaluate((a) => a.scrollTop), kept);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });

  test(
    '"Dashboard" from the foot of All Servers opens at the top; "Change port" shows the port field',
    { skip, timeout: TEST_MS },
    async () => {
      const { browser, folder, root } = suite;
      // Enough servers that All Servers scrolls in the small window.
      const others = [];
      for (const name of ['Other One', 'Other Two', 'Other Three']) {
        const other = path.join(root, name);
        mkdirSync(other, { recursive: true });
        writeFileSync(path.join(other, 'server.properties'), `server-port=${await freePort()}\n`);
        await core('set_saved_server_folder', { folder: other });
        others.push(other);
      }
      await core('set_saved_server_folder', { folder });
      // The server's port taken by someone else: its start fails with the offer to change the port.
      const port = Number(/server-port=(\d+)/.exec(readFileSync(path.join(folder, 'server.properties'), 'utf8'))[1]);
      const squatter = net.createServer();
      await new Promise((resolve) => squatter.listen(port, '0.0.0.0', resolve));
      const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
      try {
        // The server's view has been open once: its script is in, and it opens at once.
        await page.goto(pageUrl('#/server'));
        const heading = page.getByRole('heading', { name: 'Server', level: 1 });
        await heading.waitFor();
        const card = page.getByRole('article', { name: 'Opening' });
        const toFootOfAllServers = async () => {
          await page.getByRole('navigation', { name: 'Main' }).getByRole('link', { name: 'All Servers' }).click();
          await card.waitFor();
          await page.locator('main.main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
          assert.ok((await mainScroll(page)) > 0, 'All Servers scrolls');
        };
        await toFootOfAllServers();
        await card.getByRole('button', { name: 'Dashboard' }).click();
        await page.waitForFunction(() => window.location.hash === '#/server');
        await heading.waitFor();
        assert.equal(await mainScroll(page), 0);
        assert.ok(await inSight(heading, 'the heading'));
        assert.ok(await inSight(page.getByRole('tab', { name: 'Overview' }), 'the tabs'));
        await screenshot(page, 'views-dashboard-top.png');

        await toFootOfAllServers();
        await card.getByRole('button', { name: 'Start', exact: true }).click();
        const change = card.getByRole('button', { name: 'Change port' });
        await change.waitFor();
        await page.locator('main.main').evaluate((m) => m.scrollTo(0, m.scrollHeight));
        await change.click();
        const field = page.getByRole('textbox', { name: 'Port' });
        await field.waitFor();
        await waitUntil('the port field focused', () => field.evaluate((el) => el === document.activeElement));
        assert.ok(await inSight(field, 'the port field'), 'the port field is in sight');
        assert.ok(await uncovered(field), 'nothing covers the port field');
        await screenshot(page, 'views-change-port.png');
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        squatter.close();
        for (const other of others) await core('remove_known_server', { folder: other }).catch(() => {});
        await core('set_saved_server_folder', { folder }).catch(() => {});
      }
    },
  );
});
