// The selected-server polling loop against the real core and the fake game server: the page starts
// the selected server from its title bar, announces it ready, sees a player join and leave (in the
// activity feed, and through the session the roster records), takes a stop asked for in the page
// for no crash, and shows the crash notice when the server process is killed. A Start pressed the
// moment a fresh page shows the server is announced ready all the same, and runs its online rule.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  alive,
  clickUncovered,
  collectProblems,
  core,
  fakeServerSuite,
  isolatedPage,
  noteShown,
  pagePolls,
  pageUrl,
  screenshot,
  serverPid,
  skipWithoutJar as skip,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-polling-',
  name: 'alpha',
  fakeProperties: 'ready.1=fake join Alex\n',
  ramMb: 128,
});

describe('shell polling', () => {
  test('start, ready, a join and a leave, a stop that is no crash, and a kill that is one', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    // Player heads come from an outside service, which the test machine cannot reach.
    const problems = collectProblems(page, (msg) => msg.location().url?.startsWith('https://mc-heads.net/'));
    const polls = pagePolls(page, folder);
    const sessions = [];
    page.on('request', (req) => {
      if (req.url().endsWith('/ipc/record_player_session')) sessions.push(JSON.parse(req.postData()));
    });
    const shot = (name) => screenshot(page, name);
    const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
    const crash = () => page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' });

    try {
      await page.goto(pageUrl('#/server'));
      await page.locator('.titlebar').getByText('alpha', { exact: true }).waitFor();
      await power('Start').waitFor();

      // Start from the title bar: the ready notice, then the join in the feed. The notice passes by
      // itself, so the page counts the ready notices it shows; the wait is on the server's ready line in
      // the core, however long a busy machine takes, then on the page having shown the notice.
      const readyText = 'alpha is ready - it finished starting up.';
      // The most ready notices in sight at once.
      await page.evaluate((t) => {
        window.readyNotices = 0;
        new MutationObserver(() => {
          const shown = [...document.querySelectorAll('.notice')].filter((s) => s.textContent.includes(t)).length;
          window.readyNotices = Math.max(window.readyNotices, shown);
        }).observe(document.body, { subtree: true, childList: true, characterData: true });
      }, readyText);
      // The join comes after this moment, whatever the log line's clock says of it (whole seconds).
      const startedAt = Math.floor(Date.now() / 1000) * 1000;
      await power('Start').click();
      await waitUntil('the ready line', async () => (await core('get_console_capture', { folder })).some((l) => /Done \(/.test(l)));
      await waitUntil('the ready notice', async () => (await page.evaluate(() => window.readyNotices)) > 0);
      assert.equal(await page.evaluate(() => window.readyNotices), 1);
      await shot('e2e-polling-ready.png');
      await page.goto(pageUrl('#/notifications'));
      const rows = page.locator('.notification-row');
      await rows.filter({ hasText: 'Alex joined the game' }).waitFor();

      // The leave: the roster had Alex since the join's clock time, so the session is recorded.
      const joinedAt = Date.now();
      await core('send_server_command', { folder, command: 'fake leave Alex' });
      await rows.filter({ hasText: 'Alex left the game' }).waitFor();
      await waitUntil('the session record', () => sessions.length === 1);
      assert.equal(sessions[0].folder, folder);
      assert.equal(sessions[0].name, 'Alex');
      assert.equal(sessions[0].joinTs % 1000, 0, 'the join moment comes from the log line clock');
      assert.ok(sessions[0].joinTs <= joinedAt && sessions[0].joinTs >= startedAt, JSON.stringify({ startedAt, joinedAt, session: sessions[0] }));
      assert.ok(sessions[0].leaveTs >= sessions[0].joinTs);
      await shot('e2e-polling-feed.png');

      // A stop asked for in the title bar is no crash.
      await power('Stop').click();
      await power('Start').waitFor();
      await polls.whole(2); // room to take the stop for a crash
      assert.equal(await crash().count(), 0);
      assert.equal(await rows.filter({ hasText: 'possible crash' }).count(), 0);

      // Started again and killed: the crash notice, and a crash entry in the feed.
      await power('Start').click();
      await power('Stop').waitFor();
      const pid = serverPid(folder);
      assert.ok(pid && alive(pid), 'the server process is running');
      process.kill(pid, 'SIGKILL');
      await crash().waitFor();
      await rows.filter({ hasText: 'Server stopped unexpectedly (possible crash)' }).waitFor();
      await power('Start').waitFor();
      await shot('e2e-polling-crash.png');
      // The notice sits below the title bar, whose controls stay usable, and keeps its address whole.
      const bar = await page.locator('.titlebar').boundingBox();
      const box = await crash().boundingBox();
      assert.ok(box.y >= bar.y + bar.height, `the notice (top ${box.y}) is below the title bar (bottom ${bar.y + bar.height})`);
      await clickUncovered(power('Start'), { trial: true });
      await clickUncovered(page.locator('.switcher-button'), { trial: true });
      assert.equal(await crash().getByRole('link').evaluate((a) => a.getClientRects().length), 1, 'the address on one line');
      // In a narrow window the bell's popover opens over the notice.
      await page.setViewportSize({ width: 900, height: 700 });
      await page.locator('.bell-button').click();
      const popover = page.locator('.bell-popover');
      await popover.waitFor();
      const [p, n] = [await popover.boundingBox(), await crash().boundingBox()];
      const x = (Math.max(p.x, n.x) + Math.min(p.x + p.width, n.x + n.width)) / 2;
      const y = (Math.max(p.y, n.y) + Math.min(p.y + p.height, n.y + n.height)) / 2;
      assert.ok(x > Math.max(p.x, n.x) && y > Math.max(p.y, n.y), 'the popover and the notice overlap');
      assert.ok(await page.evaluate(([px, py]) => !!document.elementFromPoint(px, py)?.closest('.bell-popover'), [x, y]));
      await shot('e2e-polling-crash-bell.png');
      await page.locator('.bell-button').click();
      await page.setViewportSize({ width: 1280, height: 800 });
      await crash().getByRole('button', { name: 'Dismiss' }).click();
      await crash().waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a Start pressed the moment a fresh page shows the server is announced ready, and its online rule runs', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    await core('add_automation_rule', {
      folder, trigger: 'server_online', emptyMinutes: null,
      actions: [{ kind: 'run_backup', command: null, webhook_url: null }],
      firstJoinOnly: false, scheduleMinutes: null, cpuThreshold: null, memoryThresholdMb: null, condition: null,
      cooldownMinutes: null, circuitBreakerMaxPerHour: null,
    });
    const backups = async () => (await core('list_backups', { folder })).length;
    const before = await backups();
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    try {
      // The loop's first read of the stopped server's log is held until the start has gone out: so
      // Start is pressed while the page's first look at the server is still under way, however fast
      // or busy the machine.
      let readHeld;
      const held = new Promise((resolve) => (readHeld = resolve));
      let startSent;
      const sent = new Promise((resolve) => (startSent = resolve));
      let first = true;
      await page.route('**/ipc/read_server_log', async (route) => {
        if (first) {
          first = false;
          readHeld();
          await sent;
        }
        await route.continue();
      });
      await page.route('**/ipc/start_server', async (route) => {
        startSent();
        await route.continue();
      });
      await page.goto(pageUrl('#/server'));
      const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
      await page.locator('.titlebar').getByText('alpha', { exact: true }).waitFor();
      await held;
      const ready = await noteShown(page, 'alpha is ready - it finished starting up.');
      await power('Start').click();

      await waitUntil('the ready notice', ready);
      await waitUntil('the backup of the online rule', async () => (await backups()) === before + 1);
      await screenshot(page, 'e2e-polling-start-at-once-800.png');
      assert.equal(await page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' }).count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(folder);
    }
  });
});
