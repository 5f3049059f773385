// The console of a server that has run several times, against the real core and the fake game
// server: after a crash and two more runs, the page opened afresh on the Console tab shows every
// run in the order it ran (the core's capture holds them all, latest.log only the last), so the
// bottom of the console is the last run's end and the crash stays above it, in its place. With the
// console open, runs started and stopped from outside the page show their lines as they run, and
// a stop typed in the console is a stop asked for, not a crash.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, waitUntil } from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-runs-',
  name: 'charlie',
  fakeProperties: 'ready.1=fake print Run one is up\nready.2=fake crash\n',
  ramMb: 128,
});

describe('the console of earlier runs', () => {
  test('after a crash and two more runs, a fresh page shows every run in order', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const capture = () => core('get_console_capture', { folder });
    const running = () => core('is_server_running', { folder });
    const run = async (text, end) => {
      writeFileSync(path.join(folder, 'fake-server.properties'), `ready.1=fake print ${text}\n`);
      assert.equal(await core('start_server', { folder }), null);
      await waitUntil(text, async () => (await capture()).some((l) => l.endsWith(text)));
      await end();
    };

    // The first run crashes by itself.
    assert.equal(await core('start_server', { folder }), null);
    await waitUntil('the crash', async () => !(await running()) && (await capture()).some((l) => l.includes('Fake crash requested')));
    const stop = async () => {
      assert.equal(await core('stop_server', { folder }), null);
      await waitUntil('the stop', async () => (await running()) === false);
    };
    await run('Run two is up', stop);
    await run('Run three is up', stop);

    const { context, page, problems } = await isolatedPage(browser, { width: 1280, height: 860 });
    try {
      await page.goto(pageUrl('#/server?tab=console'));
      const lines = page.locator('.console-area .console-line');
      await lines.filter({ hasText: 'Run three is up' }).waitFor();
      // The page shows the capture after the stopped server's log: wait for the first run.
      await lines.filter({ hasText: 'Run one is up' }).first().waitFor();
      const shown = await lines.allTextContents();
      const at = (text) => shown.findIndex((l) => l.includes(text));
      const order = ['Run one is up', 'Fake crash requested', 'Run two is up', 'Run three is up'].map(at);
      assert.ok(order.every((i) => i >= 0), `missing lines: ${JSON.stringify(order)}`);
      assert.deepEqual([...order].sort((a, b) => a - b), order, `runs out of order: ${JSON.stringify(order)}`);
      // The console ends as the capture ends: the last run's shutdown.
      const captured = await capture();
      assert.deepEqual(shown.slice(-5), captured.slice(-5));
      assert.equal(at('Run one is up'), shown.lastIndexOf(shown[at('Run one is up')]));
      await screenshot(page, 'e2e-console-runs.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('with the console open, runs started and stopped from outside the page each show their lines; a stop typed there is no crash', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const running = () => core('is_server_running', { folder });
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    // The page's answers to whether a stop was asked for, in order.
    const asked = [];
    page.on('requestfinished', async (request) => {
      if (request.url().endsWith('/ipc/consume_remote_stop')) asked.push(await (await request.response())?.json());
    });
    try {
      await page.goto(pageUrl('#/server?tab=console'));
      const lines = page.locator('.console-area .console-line');
      await page.getByLabel('Console command').waitFor();
      const markers = ['Outside run A', 'Outside run B', 'Outside run C'];
      for (const marker of markers) {
        writeFileSync(path.join(folder, 'fake-server.properties'), `ready.1=fake print ${marker}\n`);
        assert.equal(await core('start_server', { folder }), null);
        // The page shows the run's marker while the server runs, whoever started it.
        await lines.filter({ hasText: marker }).first().waitFor();
        if (marker === markers.at(-1)) break;
        // Stopped as the local API or the relay stops it with a console line, and started again at once.
        await core('send_server_command', { folder, command: 'stop' }).catch(() => {});
        await waitUntil('the stop', async () => (await running()) === false);
      }
      const shown = await lines.allTextContents();
      const at = markers.map((m) => shown.findIndex((l) => l.includes(m)));
      assert.ok(at.every((i) => i >= 0), `missing runs: ${JSON.stringify(at)}`);
      assert.deepEqual([...at].sort((a, b) => a - b), at, `runs out of order: ${JSON.stringify(at)}`);

      // The last run is stopped from the page's console: a stop asked for, no crash.
      const judged = asked.length;
      await page.getByLabel('Console command').fill('/stop');
      await page.getByLabel('Console command').press('Enter');
      await waitUntil('the stop', async () => (await running()) === false);
      await waitUntil("the page's look at the stop", async () => asked.length > judged);
      assert.deepEqual(asked.slice(judged), [true]);
      // Every stop the page looked at was one asked for, those sent from outside too.
      assert.ok(asked.every((answer) => answer === true), `stops taken for crashes: ${JSON.stringify(asked)}`);
      await page.locator('.titlebar').getByRole('button', { name: 'Start', exact: true }).waitFor();
      assert.equal(await page.locator('.crash-notice').count(), 0);
      // The stop's reply ("Stopping the server") went with the run it answered.
      assert.equal(await page.locator('.console-result').count(), 0);
      await screenshot(page, 'e2e-console-outside-runs.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
