// The selected-server polling loop against the real core and the fake game server: the page starts
// the selected server from its title bar, announces it ready, sees a player join and leave (in the
// activity feed, and through the session the roster records), takes a stop asked for in the page
// for no crash, and shows the crash notice when the server process is killed.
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
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-polling-'));
  folder = path.join(root, 'alpha');
  mkdirSync(folder);
  // A jar name without a version: the core starts it with the system's java, downloading nothing.
  copyFileSync(JAR, path.join(folder, 'server.jar'));
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
  writeFileSync(path.join(folder, 'fake-server.properties'), 'ready.1=fake join Alex\n');
  await core('set_saved_server_folder', { folder });
  await core('set_server_ram_mb', { folder, ramMb: 128 });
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

describe('shell polling', () => {
  test('start, ready, a join and a leave, a stop that is no crash, and a kill that is one', { skip, timeout: 120_000 }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    const problems = [];
    page.on('console', (msg) => {
      // A command the core does not have yet is refused (status 400): an answer, not a fault.
      // Player heads come from an outside service, which the test machine cannot reach.
      if (msg.location().url?.startsWith('https://mc-heads.net/')) return;
      if (msg.type() === 'error' && !msg.text().includes('status of 400')) problems.push(msg.text());
    });
    page.on('pageerror', (err) => problems.push(String(err)));
    const sessions = [];
    page.on('request', (req) => {
      if (req.url().endsWith('/ipc/record_player_session')) sessions.push(JSON.parse(req.postData()));
    });
    const shot = (name) => page.screenshot({ path: path.join(ARTIFACTS, name) });
    const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
    const crash = () => page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' });
    const ready = () => page.getByRole('status').filter({ hasText: 'alpha is ready - it finished starting up.' });

    try {
      await page.goto(`${URL_BASE}/?token=${encodeURIComponent(TOKEN)}#/server`);
      await page.locator('.titlebar').getByText('alpha', { exact: true }).waitFor();
      await power('Start').waitFor();

      // Start from the title bar: the ready notice, then the join in the feed.
      await power('Start').click();
      await ready().waitFor({ timeout: 30_000 });
      assert.equal(await ready().count(), 1);
      await shot('e2e-polling-ready.png');
      await page.goto(`${URL_BASE}/?token=${encodeURIComponent(TOKEN)}#/notifications`);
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
      assert.ok(sessions[0].joinTs <= joinedAt && sessions[0].joinTs > joinedAt - 60_000);
      assert.ok(sessions[0].leaveTs >= sessions[0].joinTs);
      await shot('e2e-polling-feed.png');

      // A stop asked for in the title bar is no crash.
      await power('Stop').click();
      await power('Start').waitFor({ timeout: 40_000 });
      await sleep(3500);
      assert.equal(await crash().count(), 0);
      assert.equal(await rows.filter({ hasText: 'possible crash' }).count(), 0);

      // Started again and killed: the crash notice, and a crash entry in the feed.
      await power('Start').click();
      await power('Stop').waitFor({ timeout: 30_000 });
      const pid = serverPid();
      assert.ok(pid && alive(pid), 'the server process is running');
      process.kill(pid, 'SIGKILL');
      await crash().waitFor({ timeout: 15_000 });
      await rows.filter({ hasText: 'Server stopped unexpectedly (possible crash)' }).waitFor();
      await power('Start').waitFor();
      await shot('e2e-polling-crash.png');
      await crash().getByRole('button', { name: 'Dismiss' }).click();
      await crash().waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
