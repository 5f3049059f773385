// A rule "Server crashes → Restart the server" brings the server back after a crash, and its
// circuit breaker still pauses it when the server keeps crashing: the fake game server crashes a
// few seconds after every start; with at most one firing an hour, the first crash restarts it, the
// second trips the breaker (that firing still restarts it), the third leaves it stopped.
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  SERVER_START_MS,
  TEST_MS,
  chooseTab,
  core,
  fakeServerFolder,
  dropFakeServerFolder,
  isolatedPage,
  launchBrowser,
  pagePolls,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  waitUntil,
} from './support.mjs';

let server;
let browser;
before(async () => {
  if (skip) return;
  server = await fakeServerFolder({
    prefix: 'kw-e2e-crash-rule-',
    name: 'Looper',
    fakeProperties: 'ready.1=fake sleep 4000\nready.2=fake crash\n',
    ramMb: 128,
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await dropFakeServerFolder(server?.root, server?.folder);
});

const crashReports = (folder) => {
  try {
    return readdirSync(path.join(folder, 'crash-reports')).length;
  } catch {
    return 0;
  }
};

describe('crash rule', () => {
  test('restarts a crashed server until its circuit breaker pauses it', { skip, timeout: TEST_MS }, async () => {
    const { folder } = server;
    await core('add_automation_rule', {
      folder, trigger: 'crash', emptyMinutes: null,
      actions: [{ kind: 'restart_server', command: null, webhook_url: null }],
      firstJoinOnly: false, scheduleMinutes: null, cpuThreshold: null, memoryThresholdMb: null, condition: null,
      cooldownMinutes: null, circuitBreakerMaxPerHour: 1,
    });
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const polls = pagePolls(page, folder);
    // The page's own starts of the server: the rule's restarts.
    const starts = [];
    page.on('request', (req) => {
      if (/\/ipc\/(start|restart)_server$/.test(req.url())) starts.push(req.url());
    });
    try {
      await page.goto(pageUrl('#/server'));
      await page.locator('.switcher-name', { hasText: 'Looper' }).waitFor();
      assert.equal(await core('start_server', { folder }), null);

      // Three crashes, each after a start: the first two crashes were restarted by the rule.
      await waitUntil('three crashes', async () => crashReports(folder) >= 3, 3 * SERVER_START_MS);
      const ready = (await core('get_console_capture', { folder })).filter((l) => /Done \(/.test(l)).length;
      assert.ok(ready >= 3, `${ready} runs`);
      // The breaker paused the rule: after the third crash the server stays stopped.
      await waitUntil('the stop', async () => !(await core('is_server_running', { folder })));
      // Three looks of the page at the stopped server: room for a restart that should not come.
      await polls.whole(3);
      assert.equal(starts.length, 2, 'the rule restarted the server after the first two crashes, not after the third');
      assert.equal(await core('is_server_running', { folder }), false);
      assert.equal(crashReports(folder), 3);
      // The Automations tab's recent runs tell of the pause, and of no failed restart.
      await chooseTab(page, 'Automations');
      await page.getByText("Rule 'crash' fired too many times in an hour and has been paused.", { exact: false }).first().waitFor();
      assert.equal(await page.getByText('Restart server failed', { exact: false }).count(), 0);
      await screenshot(page, 'e2e-crash-rule-paused-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
