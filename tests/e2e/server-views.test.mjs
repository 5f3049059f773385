// The Server page's Overview and Performance tabs and the All Servers cards against the real core
// and the fake game server: the overview follows a start with its state and uptime, the
// performance tab draws the live CPU chart and stores a new memory setting, and the server cards
// stop and start the server.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const require = createRequire(new URL('../../web/package.json', import.meta.url));
const { chromium } = require('playwright-core');

const URL_BASE = process.env.KW_URL;
const TOKEN = process.env.KW_TOKEN;
const ARTIFACTS = process.env.KW_ARTIFACTS ?? path.resolve('test-artifacts');
const HOST = process.env.KW_TEST_HOST ?? path.resolve('build/kettleway-test-host');
const JAR = process.env.KW_FAKE_SERVER_JAR ?? path.join(path.dirname(HOST), 'tests', 'fake-server.jar');
assert.ok(URL_BASE && TOKEN, 'KW_URL and KW_TOKEN come from run.sh');

const skip = existsSync(JAR) ? false : `no fake game server at ${JAR} (build the target fake_server_jar)`;

let browser;
let root;
let folder;

async function core(name, args = {}) {
  const res = await fetch(`${URL_BASE}/ipc/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${TOKEN}` },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!res.ok) throw new Error(`${name}: ${body}`);
  return body;
}

/** A loopback port that is free now, with the RCON port ten above it free as well. */
async function freePort() {
  const take = (port) =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.once('error', () => resolve(null));
      s.listen(port, '127.0.0.1', () => {
        const got = s.address().port;
        s.close(() => resolve(got));
      });
    });
  for (;;) {
    const port = await take(0);
    if (port && port + 10 < 65536 && (await take(port + 10))) return port;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(what, check, ms = 20_000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

function serverPid() {
  const file = path.join(folder, 'kettleway-server.pid');
  return existsSync(file) ? Number(readFileSync(file, 'utf8').trim()) : null;
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

before(async () => {
  if (skip) return;
  mkdirSync(ARTIFACTS, { recursive: true });
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-views-'));
  folder = path.join(root, 'alpha');
  mkdirSync(folder);
  // A jar name without a version: the core starts it with the system's java, downloading nothing.
  copyFileSync(JAR, path.join(folder, 'server.jar'));
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\nview-distance=10\n`);
  writeFileSync(path.join(folder, 'fake-server.properties'), 'flavour=paper\nplayers=Alex\n');
  await core('set_saved_server_folder', { folder });
  await core('set_server_ram_mb', { folder, ramMb: 512 });
  browser = await chromium.launch({
    executablePath: process.env.KW_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

after(async () => {
  await browser?.close();
  if (skip) return;
  const pid = serverPid();
  if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
  await core('remove_known_server', { folder }).catch(() => {});
  await core('set_saved_server_folder', { folder: '' }).catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

describe('server views', () => {
  test('overview state and uptime, performance chart and RAM, All Servers stop and start', { skip, timeout: 150_000 }, async () => {
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (msg) => {
      // A command the core does not have yet is refused (status 400): an answer, not a fault.
      // Player heads come from an outside service, which the test machine cannot reach.
      if (msg.location().url?.startsWith('https://mc-heads.net/')) return;
      if (msg.type() === 'error' && !msg.text().includes('status of 400')) problems.push(msg.text());
    });
    page.on('pageerror', (err) => problems.push(String(err)));
    const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name), fullPage: true });
    const open = (fragment) => page.goto(`${URL_BASE}/?token=${encodeURIComponent(TOKEN)}${fragment}`);
    const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
    const crash = () => page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' });

    try {
      // Overview: stopped, then started from the title bar; the uptime counts from the moment seen.
      await open('#/server');
      const status = page.getByRole('region', { name: 'Status' });
      await status.getByText('alpha', { exact: true }).waitFor();
      await status.getByText('STOPPED', { exact: true }).waitFor();
      assert.equal(await status.getByTestId('uptime').textContent(), '-');
      await power('Start').click();
      await status.getByText('RUNNING', { exact: true }).waitFor({ timeout: 40_000 });
      await waitUntil('an uptime', async () => /^\d+s$/.test(await status.getByTestId('uptime').textContent()));
      const cpu = page.getByRole('region', { name: /^CPU/ });
      await cpu.getByRole('img', { name: 'CPU history' }).waitFor({ timeout: 15_000 });
      await page.getByRole('region', { name: /^Players/ }).getByText('Alex', { exact: true }).waitFor({ timeout: 15_000 }).catch(() => {});
      await page.mouse.move(0, 0);
      await shot('e2e-server-overview.png');

      // Performance: the live CPU chart and a new memory setting, stored by the core.
      await page.getByRole('tab', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Performance' }).click();
      const cpuHistory = page.getByRole('region', { name: /^CPU History/ });
      await cpuHistory.getByRole('img').waitFor({ timeout: 15_000 });
      const slider = page.getByRole('slider', { name: 'Max RAM' });
      await slider.focus();
      await slider.press('ArrowRight');
      await page.getByText(/768 MB.* · saved/).waitFor();
      await waitUntil('the stored RAM', async () => (await core('get_server_ram_mb', { folder })) === 768);
      const prompt = page.getByRole('dialog');
      await prompt.getByText('This change will only be saved once the server has restarted. Restart now?').waitFor();
      await prompt.getByRole('button', { name: 'Later' }).click();
      await prompt.waitFor({ state: 'detached' });
      await page.getByRole('region', { name: 'Memory Allocation' }).getByText('Live memory usage.').waitFor();
      await shot('e2e-server-performance.png');

      // All Servers: the card shows the running server and stops it, then starts it again.
      await open('#/all-servers');
      const card = page.getByRole('article', { name: 'alpha' });
      await card.getByText('RUNNING', { exact: true }).waitFor();
      await card.getByText(/^Players: \d+\/20$/).waitFor({ timeout: 15_000 });
      await page.getByRole('region', { name: 'Global Performance' }).waitFor();
      await page.mouse.move(0, 0);
      await shot('e2e-all-servers.png');
      await card.getByRole('button', { name: 'Stop', exact: true }).click();
      await card.getByRole('button', { name: 'Start', exact: true }).waitFor({ timeout: 40_000 });
      await card.getByText('OFFLINE', { exact: true }).waitFor();
      assert.equal(await core('is_server_running', { folder }), false);
      await sleep(2000);
      assert.equal(await crash().count(), 0, 'a stop asked for on a card is no crash');

      await card.getByRole('button', { name: 'Start', exact: true }).click();
      await card.getByRole('button', { name: 'Stop', exact: true }).waitFor({ timeout: 40_000 });
      assert.equal(await core('is_server_running', { folder }), true);
      await card.getByRole('button', { name: 'Stop', exact: true }).click();
      await card.getByRole('button', { name: 'Start', exact: true }).waitFor({ timeout: 40_000 });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
