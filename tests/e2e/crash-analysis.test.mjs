// A crash analysed from its notice is the crashed run's own: the fake game server runs twice, each run
// with its own marker line and a crash 0.3 s after its ready line; the second run is started from
// outside the page (a command to the core, as the local API sends it). A stand-in AI provider on
// loopback records the text the page sends each time; the first analysis fails, and its error is
// gone when the second crash is brought to the analyzer. In the 800×600 window.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  TEST_MS,
  collectProblems,
  dropFakeServerFolder,
  fakeServerFolder,
  launchBrowser,
  listen,
  recordingServer,
  screenshot,
  skipWithoutJar as skip,
  startHost,
} from './support.mjs';

const FAILURE = { type: 'error', error: { type: 'api_error', message: 'Overloaded' } };
let provider;
let reply;
let host;
let server;
let browser;

before(async () => {
  if (skip) return;
  provider = recordingServer((_req, _body, send) => reply(send));
  const port = await listen(provider.server);
  host = await startHost({ endpoints: { anthropic: `http://127.0.0.1:${port}/anthropic` } });
  await host.core('save_api_key', { key: 'sk-ant-e2e' });
  server = await fakeServerFolder({
    prefix: 'kw-e2e-crash-analysis-',
    name: 'Cruncher',
    // The boot is slow enough for the page to see each run before its crash.
    fakeProperties: 'boot_delay_ms=4000\nready.1=fake sleep 300\nready.2=fake crash\n',
    ramMb: 128,
    via: host.core,
  });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await dropFakeServerFolder(server?.root, server?.folder, host?.core);
  await host?.stop();
  provider?.server.close();
});

const marker = (text) => {
  mkdirSync(path.join(server.folder, 'world'), { recursive: true });
  writeFileSync(path.join(server.folder, 'world', 'marker.txt'), text);
};
/** The text the provider was last sent to analyse. */
const lastSent = () => JSON.parse(provider.requests.at(-1).body).messages[0].content;

test("each crash is analysed with its own run's last lines, and a new crash starts without the last analysis's error", { skip, timeout: TEST_MS }, async () => {
  const { folder } = server;
  const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
  const page = await context.newPage();
  const problems = collectProblems(page, (msg) => msg.text().includes('status of 500'));
  try {
    await page.goto(host.pageUrl('#/server'));
    await page.locator('.switcher-name', { hasText: 'Cruncher' }).waitFor();
    const notice = page.locator('.crash-notice');
    const analyzeCrash = async () => {
      await notice.waitFor();
      await notice.getByRole('button', { name: 'Analyze with AI' }).click();
      await page.getByText('(captured automatically from a crash)').waitFor();
    };
    const analyze = () => page.getByRole('button', { name: 'Analyze', exact: true }).click();
    const errorShown = page.getByText('Anthropic API error (500', { exact: false });

    marker('run one');
    reply = (send) => send(500, FAILURE);
    assert.equal(await host.core('start_server', { folder }), null);
    await analyzeCrash();
    await analyze();
    await errorShown.waitFor();
    const first = lastSent();
    assert.match(first, /World marker: run one/);

    marker('run two');
    reply = (send) => send(200, { id: 'msg', type: 'message', content: [{ type: 'text', text: 'Raise the memory.' }] });
    assert.equal(await host.core('start_server', { folder }), null);
    await analyzeCrash();
    const staleErrors = await errorShown.count();
    await analyze();
    await page.getByText('Raise the memory.').waitFor();
    await screenshot(page, 'e2e-crash-analysis-second-800.png');
    const second = lastSent().split('\n');
    assert.ok(second.some((l) => l.endsWith('World marker: run two')), 'the second run is analysed');
    assert.equal(second.filter((l) => l.endsWith('World marker: run one')).length, 0, 'nothing of the first run');
    // The excerpt ends where the crashed run's output ended.
    const capture = await host.core('get_console_capture', { folder });
    assert.equal(second.at(-1), capture.at(-1));
    assert.equal(staleErrors, 0, "the first analysis's error was gone when the second crash came in");
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});
