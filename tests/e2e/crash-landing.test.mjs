// "Analyze with AI" on a crash notice always lands on the Server view's Diagnostics tab with that
// crash's excerpt ready: after Diagnostics was opened once and left for Overview (the address still
// names Diagnostics), on Diagnostics already for the same server, and for another server. The
// excerpt the analyzer then sends (to a stand-in provider on loopback) is the crashed server's. In
// the 800×600 window, on a test host of its own with an AI key saved.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';
import {
  TEST_MS,
  chosenTab,
  chooseTab,
  dropFakeServerFolder,
  fakeServerFolder,
  collectProblems,
  launchBrowser,
  listen,
  screenshot,
  skipWithoutJar as skip,
  startHost,
  waitUntil,
  startUntilReady,
} from './support.mjs';

let host;
let browser;
let provider;
const requests = [];
const servers = {};

before(async () => {
  if (skip) return;
  provider = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => (body += c));
    req.on('end', () => {
      requests.push(JSON.parse(body));
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ id: 'msg', type: 'message', content: [{ type: 'text', text: `Advice ${requests.length}.` }] }));
    });
  });
  const port = await listen(provider);
  host = await startHost({ endpoints: { anthropic: `http://127.0.0.1:${port}/anthropic` } });
  await host.core('save_api_key', { key: 'sk-ant-e2e' });
  // Alpha is set up last, so it is the selected server.
  for (const name of ['Beta', 'Alpha'])
    servers[name] = await fakeServerFolder({ prefix: 'kw-e2e-landing-', name, fakeProperties: '', ramMb: 128, via: host.core });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const s of Object.values(servers)) await dropFakeServerFolder(s.root, s.folder, host.core);
  await host?.stop();
  provider?.close();
});

describe('Analyze with AI', () => {
  test('lands on the crash excerpt from Overview, from Diagnostics, and for another server', { skip, timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const page = await context.newPage();
    const problems = collectProblems(page);
    const notice = page.locator('.crash-notice');
    const diagnosticsSelected = chosenTab(page, 'Diagnostics');
    const captured = page.getByText('(captured automatically from a crash)');

    // What the page has read of the servers' logs.
    let logRead = '';
    page.on('response', async (r) => {
      if (r.url().endsWith('/ipc/read_server_log')) logRead += await r.text().catch(() => '');
    });
    let marks = 0;
    // The servers the page has seen running, from its summaries (what tells another server's crash).
    const seenRunning = new Set();
    page.on('response', async (r) => {
      if (!r.url().endsWith('/ipc/is_server_running')) return;
      const asked = r.request().postData() ?? '';
      if ((await r.text().catch(() => '')) !== 'true') return;
      for (const { folder } of Object.values(servers)) if (asked.includes(JSON.stringify(folder))) seenRunning.add(folder);
    });

    /**
     * Marks the running server's log with a line of its own, waits until the page has read it (the
     * selected server's log; another's crash is told from the core's capture), then
     * crashes the server, presses "Analyze with AI", then "Analyze": answers whether the text sent
     * holds the mark, the crash's own.
     */
    const crashAndAnalyze = async (name, selected = true) => {
      const { folder } = servers[name];
      const mark = `crash-landing mark ${++marks} of ${name}`;
      await host.core('send_server_command', { folder, command: `fake print ${mark}` });
      const inCapture = async () => (await host.core('get_console_capture', { folder })).some((l) => l.includes(mark));
      await waitUntil('the mark read', async () => (selected ? logRead.includes(mark) : await inCapture()));
      if (!selected) {
        // Another server's crash is told once the page has seen it run: a stop seen first is no crash.
        seenRunning.delete(folder);
        await waitUntil('the page sees it running', async () => seenRunning.has(folder));
      }
      await host.core('send_server_command', { folder, command: 'fake crash' }).catch((e) => e);
      await notice.filter({ hasText: `${name}: An error occurred.` }).waitFor();
      await notice.getByRole('button', { name: 'Analyze with AI' }).click();
      await page.locator('.switcher-name', { hasText: name }).waitFor();
      await diagnosticsSelected.waitFor();
      await captured.waitFor();
      assert.equal(await notice.count(), 0);
      // No earlier answer stays beside the new excerpt.
      assert.equal(await page.locator('.log-analyzer-result').count(), 0);
      const sent = requests.length;
      await page.getByRole('button', { name: 'Analyze', exact: true }).click();
      await page.getByText(`Advice ${sent + 1}.`).waitFor();
      const text = requests[sent].messages[0].content;
      assert.ok(text.includes(mark), `the excerpt sent is that of ${name}'s crash`);
      return text;
    };

    try {
      await page.goto(host.pageUrl('#/server?tab=diagnostics'));
      await page.getByText('No file selected').waitFor();
      // Diagnostics opened once, then Overview: the address still names Diagnostics.
      await chooseTab(page, 'Overview');
      await page.getByRole('region', { name: 'Status' }).waitFor();
      await startUntilReady(servers.Alpha.folder, host.core);
      await crashAndAnalyze('Alpha');
      await screenshot(page, 'e2e-crash-landing-800.png');

      // On Diagnostics already, the same server crashes again.
      await startUntilReady(servers.Alpha.folder, host.core);
      await crashAndAnalyze('Alpha');

      // Another server crashes while Diagnostics shows Alpha's.
      await startUntilReady(servers.Beta.folder, host.core);
      const beta = await crashAndAnalyze('Beta', false);
      assert.ok(!beta.includes('of Alpha'), "the excerpt is Beta's alone");
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      for (const { folder } of Object.values(servers)) await host.core('stop_server', { folder }).catch(() => {});
    }
  });
});
