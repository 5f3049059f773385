// The page's longest main-thread stall while the console takes a flood of 20,000 lines, with the
// plain console and with the windowed one (the "Virtualize the Live Console" preference). The test
// host runs on a fresh data folder, the fake game server prints the flood ("fake flood 20000"), and
// headless Chromium shows the Server page's Console tab. In the page a 10 ms interval timer notes
// the longest gap between two of its ticks, from the flood's command until its last line is drawn;
// the stall is that gap less the 10 ms. Three floods for each console; the median is the figure.
// On a busy machine that gap is mostly time the page's thread waited for a processor: each flood's
// line also gives the processor time of the longest task of the page's thread (from a trace),
// which the machine's load changes much less.
//
// KW_TRACE_DIR=<folder> also keeps each flood's trace there (<mode>-<round>.json, for
// chrome://tracing or Perfetto), with KW_TRACE_CATEGORIES (default "toplevel") as its categories,
// e.g. "toplevel,devtools.timeline,v8.execute,blink,loading" to see inside the longest tasks.
//
// Needs a build (scripts/build.sh: build/kettleway-test-host and build/tests/fake-server.jar),
// Chromium (KW_CHROMIUM, else /usr/bin/chromium) and web/node_modules. Run from anywhere:
//   node bench/console-stall/main.mjs
// Last line: console_stall_ms_plain=X console_stall_ms_windowed=Y
// Exit status: 0 both at most 100 ms, 1 a goal missed, 2 a figure could not be measured.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const HOST = process.env.KW_TEST_HOST ?? path.join(ROOT, 'build/kettleway-test-host');
const GOAL_MS = 100;
const ROUNDS = 3;
const FLOOD = 20_000;
const TICK_MS = 10;
const TRACE_DIR = process.env.KW_TRACE_DIR;
const TRACE_CATEGORIES = process.env.KW_TRACE_CATEGORIES ?? 'toplevel';

const work = mkdtempSync(path.join(os.tmpdir(), 'kw-bench-stall-'));
let host = null;

function fail(why) {
  console.error(`console stall bench: ${why}`);
  host?.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
  process.exit(2);
}

/** Starts the test host; resolves with its address and token. */
function startHost() {
  return new Promise((resolve, reject) => {
    // Outside services are out of reach: requests past loopback go to a closed port.
    // The server the host starts runs the Java on PATH: one first there that keeps no performance
    // data in the system's temporary folder.
    execFileSync(path.join(ROOT, 'scripts/java-without-perf-data.sh'), [path.join(work, 'bin')]);
    const PATH = `${path.join(work, 'bin')}${path.delimiter}${process.env.PATH ?? ''}`;
    const env = { ...process.env, PATH, https_proxy: 'http://127.0.0.1:9', http_proxy: 'http://127.0.0.1:9', no_proxy: '127.0.0.1,localhost' };
    host = spawn(HOST, ['--data-dir', path.join(work, 'data'), '--memory-secrets'], { env, stdio: ['ignore', 'pipe', 'inherit'] });
    host.once('error', reject);
    host.once('exit', (code) => reject(new Error(`the test host exited (${code})`)));
    readline.createInterface({ input: host.stdout }).once('line', (line) => {
      const [url, token] = line.split(' ');
      if (!url?.startsWith('http://127.0.0.1:') || !token) reject(new Error(`unexpected first line: ${line}`));
      resolve({ url, token });
    });
  });
}

/**
 * Ends the trace and answers the processor time of the longest task of the page's main thread;
 * the trace is kept in TRACE_DIR under `name` when that is set.
 */
async function longestTaskCpuMs(cdp, name) {
  const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
  await cdp.send('Tracing.end');
  const { stream } = await complete;
  let text = '';
  for (;;) {
    const piece = await cdp.send('IO.read', { handle: stream });
    text += piece.data;
    if (piece.eof) break;
  }
  await cdp.send('IO.close', { handle: stream });
  if (TRACE_DIR) {
    mkdirSync(TRACE_DIR, { recursive: true });
    writeFileSync(path.join(TRACE_DIR, `${name}.json`), text);
  }
  const parsed = JSON.parse(text);
  const events = parsed.traceEvents ?? parsed;
  const mains = new Set(events.filter((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
  let longest = 0;
  for (const e of events)
    if (e.ph === 'X' && e.name === 'ThreadControllerImpl::RunTask' && mains.has(`${e.pid}:${e.tid}`)) longest = Math.max(longest, e.tdur ?? 0);
  return Math.round(longest / 1000);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function main() {
  const { url, token } = await startHost().catch((e) => fail(e.message));
  process.env.KW_URL = url;
  process.env.KW_TOKEN = token;
  process.env.KW_TEST_HOST = HOST;
  // The end-to-end tests' helpers need the address first.
  const { JAR, core, fakeServerFolder, dropFakeServerFolder, launchBrowser, pageUrl, waitUntil } = await import(
    '../../tests/e2e/support.mjs'
  );
  const { existsSync } = await import('node:fs');
  if (!existsSync(JAR)) fail(`no fake game server at ${JAR} (build the target fake_server_jar)`);

  const { root, folder } = await fakeServerFolder({ prefix: 'kw-bench-stall-', name: 'flood', fakeProperties: '', ramMb: 128 });
  let browser = null;
  const figures = { plain: [], windowed: [] };
  const detail = { plain: [], windowed: [] };
  try {
    await core('start_server', { folder });
    await waitUntil('the server to start', async () => (await core('get_console_capture', { folder })).some((l) => l.includes('Done (')), 60_000);
    browser = await launchBrowser();
    const page = await (await browser.newContext({ viewport: { width: 1280, height: 860 } })).newPage();
    const cdp = await page.context().newCDPSession(page);
    const lines = () => page.locator('.console-area .console-line');
    let n = 0;
    for (const mode of ['plain', 'windowed']) {
      await page.goto(pageUrl('#/server?tab=console'));
      await page.evaluate((on) => localStorage.setItem('kettleway.virtualizeConsole', String(on)), mode === 'windowed');
      await page.reload();
      // The log read anew after the reload (earlier floods included) is shown before any figure is taken.
      const ready = `bench ready for the ${mode} console`;
      await core('send_server_command', { folder, command: `fake print ${ready}` });
      await lines().filter({ hasText: ready }).waitFor({ timeout: 60_000 });
      // The test driver sets up its own script in the page at its first wait for a function: done
      // here, so that its cost is not taken for the page's in the first flood.
      await page.waitForFunction(() => true);
      for (let round = 0; round < ROUNDS; round++) {
        await page.getByRole('button', { name: 'Clear' }).click();
        await lines().first().waitFor({ state: 'detached' });
        await page.evaluate((tick) => {
          window.__gap = 0;
          let last = performance.now();
          window.__gapTimer = setInterval(() => {
            const now = performance.now();
            window.__gap = Math.max(window.__gap, now - last);
            last = now;
          }, tick);
        }, TICK_MS);
        await cdp.send('Tracing.start', { categories: TRACE_CATEGORIES, transferMode: 'ReturnAsStream' });
        const t0 = Date.now();
        const mark = `flood ${++n} begins`;
        await core('send_server_command', { folder, command: `fake print ${mark}` });
        await core('send_server_command', { folder, command: `fake flood ${FLOOD}` });
        // Looked for from inside the page, ten times a second, with a plain query: the test
        // driver's own locators would run their selector engine over every line in the page's
        // thread while the flood is drawn, and add their cost to the figure.
        await page.waitForFunction(
          (last) => [...document.querySelectorAll('.console-area .console-line')].some((e) => e.textContent.endsWith(last)),
          `Flood line ${FLOOD} of ${FLOOD}`,
          { polling: 100, timeout: 60_000 },
        );
        const shownMs = Date.now() - t0;
        const gap = await page.evaluate(() => {
          clearInterval(window.__gapTimer);
          return window.__gap;
        });
        const stall = Math.max(0, gap - TICK_MS);
        figures[mode].push(stall);
        const cpu = await longestTaskCpuMs(cdp, `${mode}-${round + 1}`);
        detail[mode].push(
          `${Math.round(stall)} ms (longest task ${cpu} ms of processor time; last line shown after ${shownMs} ms, ${await lines().count()} lines drawn)`,
        );
      }
    }
  } finally {
    await browser?.close();
    await core('stop_server', { folder }).catch(() => {});
    await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false, 60_000).catch(() => {});
    await dropFakeServerFolder(root, folder);
    host.removeAllListeners('exit');
    host.kill('SIGTERM');
    rmSync(work, { recursive: true, force: true });
  }
  for (const mode of ['plain', 'windowed']) console.log(`${mode}: ${detail[mode].join('; ')}`);
  const plain = median(figures.plain);
  const windowed = median(figures.windowed);
  console.log(`goal: at most ${GOAL_MS} ms each: plain ${plain <= GOAL_MS ? 'met' : 'MISSED'}, windowed ${windowed <= GOAL_MS ? 'met' : 'MISSED'}`);
  console.log(`console_stall_ms_plain=${Math.round(plain)} console_stall_ms_windowed=${Math.round(windowed)}`);
  process.exit(plain <= GOAL_MS && windowed <= GOAL_MS ? 0 : 1);
}

main().catch((e) => fail(e.stack ?? String(e)));
