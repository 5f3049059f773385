// The relay switched back on where the start-up notice sends the user: after the migration turned a
// server's relay off, Settings → Server shows it off (as the core has it), a click at 800×600 turns
// it on, the core reads it back on, and the relay's reports of that server reach the website again.
// A reload shows it on; a second click turns it off. A host of the test's own, with its background
// tasks, an account service stand-in on loopback, and a data folder made for it.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { ARTIFACTS, TEST_MS, chooseTab, clickUncovered, collectProblems, freePort, launchBrowser, listen, recordingServer, screenshot, startHost, waitUntil } from './support.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-farlink-'));
const data = path.join(root, 'data');
const folder = path.join(root, 'Relayed');

// The website: a sign-in that hands out a device token, and batch reports accepted one by one.
const { server: service, requests } = recordingServer((req, body, send) => {
  if (req.url === '/api/auth/device-login') return send(200, { user: { email: 'owner@example.org' }, device_token: 'tok-device' });
  if (req.url === '/api/servers' && req.method === 'POST') {
    const b = JSON.parse(body);
    if (b.action === 'report-status-batch') return send(200, { results: b.reports.map((r) => ({ server_id: r.server_id, ok: true })) });
    return send(200, { commands: [] });
  }
  send(404, { error: 'no such thing' });
});
/** The server names of the batch reports the website got. */
const reported = () =>
  requests
    .filter((r) => r.url === '/api/servers' && r.method === 'POST')
    .map((r) => JSON.parse(r.body))
    .filter((b) => b.action === 'report-status-batch')
    .flatMap((b) => b.reports.map((r) => r.server_name));

let host;
after(async () => {
  await host?.stop();
  service.close();
  rmSync(root, { recursive: true, force: true });
});

test('Settings → Server turns the relay back on after the migration turned it off', { timeout: TEST_MS }, async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  mkdirSync(data, { recursive: true });
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');

  // An installation from before the migration: a known server with its relay on.
  host = await startHost({ dataDir: data });
  await host.core('set_saved_server_folder', { folder });
  await host.core('set_farlink_enabled', { folder, enabled: true });
  await host.stop();

  const base = `http://127.0.0.1:${await listen(service)}`;
  host = await startHost({ dataDir: data, args: ['--background-tasks'], endpoints: { account: base, website: base, public_ip: `${base}/ip` } });
  const settingsFile = path.join(data, 'kettleway-settings.json');
  const pending = () => existsSync(settingsFile) && JSON.parse(readFileSync(settingsFile, 'utf8')).farlink_default_off_migration_notice_pending === true;
  await waitUntil('the migration', async () => pending() && (await host.core('get_farlink_enabled', { folder })) === false);
  await host.core('device_login', { email: 'owner@example.org', password: 'pw', totpCode: null });

  const browser = await launchBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    const openServerSettings = async () => {
      await page.getByRole('link', { name: 'Settings' }).click();
      await page.getByRole('heading', { level: 1, name: 'Settings' }).waitFor();
      await chooseTab(page, 'Server');
    };
    const farlink = page.getByRole('checkbox', { name: 'Allow remote control of this server from the website' });

    await page.goto(host.pageUrl('#/server'));
    await page.getByText('Re-enable it per-server in Settings → Server if you use it.').waitFor();
    await openServerSettings();
    await farlink.waitFor();
    await waitUntil('the stored state', async () => !(await farlink.isDisabled()));
    assert.equal(await farlink.isChecked(), false);
    // Signed in and switched off: the relay sends nothing of it.
    assert.deepEqual(reported(), []);

    await clickUncovered(farlink);
    await waitUntil('the switch on', () => farlink.isChecked());
    assert.equal(await host.core('get_farlink_enabled', { folder }), true);
    await waitUntil('a report of the server', () => reported().includes('Relayed'));
    await farlink.scrollIntoViewIfNeeded();
    await screenshot(page, 'farlink-switch-on-800.png');
    assert.ok((await page.evaluate(() => document.documentElement.scrollWidth)) <= 800, 'nothing past the right edge');

    // What shows after a reload is the core's, not what the page last did.
    await page.reload();
    await openServerSettings();
    await waitUntil('the stored state after a reload', async () => (await farlink.isEnabled()) && (await farlink.isChecked()));
    await clickUncovered(farlink);
    await waitUntil('the switch off', async () => !(await farlink.isChecked()));
    assert.equal(await host.core('get_farlink_enabled', { folder }), false);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
