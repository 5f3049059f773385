// The vendor account end to end, against a test host of its own whose account service, Mojang
// profiles and public address are a stand-in on loopback: sign-in by the device flow (with its
// authenticator step) and by the website's sign-in link (and one given up), the website sync line after a status
// report, an invite's whitelist request approved on a running fake game server, and the Roles &
// Admins tab. Screenshots of the three views go to the artifacts folder.
import assert from 'node:assert/strict';
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  ARTIFACTS,
  JAR,
  TEST_MS,
  collectProblems,
  consoleAnswers,
  freePort,
  holdPageClock,
  launchBrowser,
  listen,
  recordingServer,
  screenshot,
  skipWithoutJar,
  startHost,
  waitUntil,
} from './support.mjs';

// The account service as the tests need it, recording every request with its exact body.
function accountService() {
  const state = { invites: [], admins: [], failUpdates: false };
  const { server, requests } = recordingServer((req, body, send) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/ip') return send(200, '203.0.113.7\n', 'text/plain');
    if (url.pathname.startsWith('/mojang/users/profiles/minecraft/')) return send(200, { id: 'x', name: 'n' });
    if (url.pathname === '/api/auth/device-login') {
      const b = JSON.parse(body);
      if (b.totp_code === null) return send(401, { error: 'mfa_required' });
      if (b.totp_code !== '246810') return send(401, { error: 'That code is not right - mfa_required' });
      return send(200, { user: { email: 'Owner@Example.org' }, device_token: 'tok-device' });
    }
    if (url.pathname === '/api/servers' && req.method === 'POST') {
      const b = JSON.parse(body);
      if (b.action === 'report-status') return send(200, { commands: [] });
      if (b.action === 'update' && state.failUpdates) return send(403, { error: 'x', code: 'FORBIDDEN' });
      return send(200, {});
    }
    if (url.pathname === '/api/servers') return send(200, { owned: [{ id: state.serverId, server_admins: state.admins }] });
    if (url.pathname === '/api/invites' && req.method === 'GET') return send(200, state.invites);
    if (url.pathname === '/api/invites' && req.method === 'POST') {
      const b = JSON.parse(body);
      const invite = { code: 'new1', url: 'https://kettleway.app/i/new1', server_name: b.serverName, address: b.address, created_at: new Date().toISOString() };
      state.invites.unshift(invite);
      return send(200, invite);
    }
    const dismiss = /^\/api\/invites\/([^/]+)\/dismiss-request$/.exec(url.pathname);
    if (dismiss) {
      const name = JSON.parse(body).minecraftUsername;
      for (const i of state.invites) if (i.code === decodeURIComponent(dismiss[1])) i.pending_requests = (i.pending_requests ?? []).filter((n) => n !== name);
      return send(200, {});
    }
    send(404, { error: 'no such thing' });
  });
  return { server, requests, state };
}

let service;
let host;
let browser;
let work;
let folder;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-account-'));
  service = accountService();
  const base = `http://127.0.0.1:${await listen(service.server)}`;
  // The desktop's opener records the address instead of starting a browser.
  const bin = path.join(work, 'bin');
  mkdirSync(bin);
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho "$1" >> '${path.join(work, 'opened.log')}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  host = await startHost({
    endpoints: { account: base, website: base, mojang_profiles: `${base}/mojang`, public_ip: `${base}/ip` },
    env: { PATH: `${bin}:${process.env.PATH}` },
  });
  folder = path.join(work, 'alpha');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  if (!skipWithoutJar) copyFileSync(JAR, path.join(folder, 'server.jar'));
  await host.core('set_saved_server_folder', { folder });
  await host.core('set_server_ram_mb', { folder, ramMb: 256 });
  browser = await launchBrowser();
});

after(async () => {
  await host?.core('stop_server', { folder }).catch(() => {});
  await browser?.close();
  await host?.stop();
  service?.server.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

async function openPage(fragment) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
  const page = await context.newPage();
  const problems = collectProblems(page);
  // The page's clock, for a test to hold while it reads what passes by itself.
  await page.clock.install();
  await page.goto(host.pageUrl(fragment));
  return { context, page, problems };
}

describe('account', () => {
  test('device sign-in with a code, the sync line, sign-out and the website sign-in link', { timeout: TEST_MS }, async () => {
    const { context, page, problems } = await openPage('#/account');
    try {
      await page.getByLabel('Email').fill(' owner@example.org ');
      await page.getByLabel('Password').fill('pw');
      await page.getByRole('button', { name: 'Log in', exact: true }).click();
      await page.getByText('Enter the 6-digit code from your authenticator app.').waitFor();
      await page.getByLabel('6-digit code').fill('246810');
      await page.getByRole('button', { name: 'Verify' }).click();
      await page.getByText('Owner@Example.org').waitFor();
      const logins = service.requests.filter((r) => r.url === '/api/auth/device-login');
      assert.equal(logins[0].body, '{"email":"owner@example.org","password":"pw","totp_code":null}');
      assert.equal(logins[1].body, '{"email":"owner@example.org","password":"pw","totp_code":"246810"}');
      assert.equal(await host.core('get_logged_in_email', {}), 'Owner@Example.org');

      // A report of the server reaches the website with the device token, and the line says so.
      await host.core('set_farlink_enabled', { folder, enabled: true });
      await host.core('report_farlink_status_now', { folder });
      const report = service.requests.find((r) => r.url === '/api/servers' && r.method === 'POST');
      assert.equal(report.headers['x-device-token'], 'tok-device');
      const sent = JSON.parse(report.body);
      assert.deepEqual(Object.keys(sent), [...Object.keys(sent)].sort());
      assert.equal(sent.action, 'report-status');
      assert.equal(sent.server_name, 'alpha');
      await page.getByText(new RegExp(`^Website sync: OK - Synced ${folder.replace(/[/.]/g, '\\$&')}\\.`)).waitFor();
      await screenshot(page, 'account-signed-in.png');

      await page.getByRole('button', { name: 'Log out' }).click();
      await page.getByRole('button', { name: 'Log in on the Website' }).waitFor();
      assert.equal(await host.core('get_logged_in_email', {}), null);

      // A website sign-in the user gives up, by Escape and by Cancel: the account view is back at
      // once, and the link the website sends afterwards signs nothing in. In the 800×600 window.
      await page.setViewportSize({ width: 800, height: 600 });
      for (const leave of [() => page.keyboard.press('Escape'), () => page.getByRole('button', { name: 'Cancel' }).click()]) {
        const asked = page.waitForRequest((r) => r.url().includes('opener') && r.method() === 'POST');
        await page.getByRole('button', { name: 'Log in on the Website' }).click();
        const given = new URL(JSON.parse((await asked).postData()).url).searchParams.get('state');
        await page.getByText('Log in through your default browser.').waitFor();
        await screenshot(page, 'account-waiting-cancel-800.png');
        // The title bar stays in reach (the window moves and closes); its server controls wait.
        const reach = await page.evaluate(() => {
          const hit = (sel) => {
            const r = document.querySelector(sel).getBoundingClientRect();
            return !!document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)?.closest(sel);
          };
          return { close: hit('.window-button.close'), drag: hit('.titlebar-fill'), controls: !!document.querySelector('.server-controls')?.closest('[inert]') };
        });
        assert.deepEqual(reach, { close: true, drag: true, controls: true });
        // Closing the window meanwhile asks above the overlay; Cancel leaves the sign-in waiting.
        await host.core('plugin:event|emit', { event: 'kettleway://close-requested', payload: null });
        const quit = page.getByRole('dialog').filter({ hasText: 'Quit Kettleway?' });
        await quit.getByRole('button', { name: 'Cancel' }).click();
        await quit.waitFor({ state: 'detached' });
        await page.getByText('Log in through your default browser.').waitFor();
        await leave();
        await page.getByRole('dialog', { name: 'Website sign-in' }).waitFor({ state: 'detached' });
        await page.getByRole('button', { name: 'Log in on the Website' }).waitFor();
        const late = `kettleway://connect?state=${given}&email=late%40example.org&deviceToken=tok-late`;
        const signedIn = [];
        const record = (r) => /\/ipc\/(set_logged_in_email|save_device_token)$/.test(r.url()) && signedIn.push(r.url());
        page.on('request', record);
        await host.core('plugin:event|emit', { event: 'deep-link://new-url', payload: [late] });
        // The page takes its events in order: once it shows what the next one asks, it has dealt with
        // the link (a link it took would have sent its sign-in by then).
        await host.core('plugin:event|emit', { event: 'kettleway://close-requested', payload: null });
        await quit.getByRole('button', { name: 'Cancel' }).click();
        await quit.waitFor({ state: 'detached' });
        page.off('request', record);
        assert.deepEqual(signedIn, []);
        assert.equal(await page.getByText('Connected successfully!').count(), 0);
        assert.equal(await host.core('get_logged_in_email', {}), null);
      }
      await page.setViewportSize({ width: 1280, height: 860 });

      // The website sign-in: the page opens /app-connect with a one-time state; the link that
      // brings it back signs in.
      const opened = page.waitForRequest((r) => r.url().includes('opener') && r.method() === 'POST');
      await page.getByRole('button', { name: 'Log in on the Website' }).click();
      const { url } = JSON.parse((await opened).postData());
      const signInState = new URL(url).searchParams.get('state');
      assert.match(signInState, /^[0-9a-f]{32}$/);
      await page.getByText('Log in through your default browser.').waitFor();
      await screenshot(page, 'account-waiting.png');
      const link = `kettleway://connect?state=${signInState}&email=web%40example.org&deviceToken=tok-web`;
      // The outcome closes by itself: the page's clock stands still while the test looks at it.
      await holdPageClock(page);
      await host.core('plugin:event|emit', { event: 'deep-link://new-url', payload: [link] });
      await page.getByText('Connected successfully!').waitFor();
      // The outcome has its own way out.
      await page.setViewportSize({ width: 800, height: 600 });
      await screenshot(page, 'account-result-800.png');
      const overlay = page.getByRole('dialog', { name: 'Website sign-in' });
      await overlay.getByRole('button', { name: 'Done' }).click();
      await overlay.waitFor({ state: 'detached' });
      assert.equal(await host.core('get_logged_in_email', {}), 'web@example.org');
      assert.equal(await host.core('get_device_token', {}), 'tok-web');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('an invite request approved on the running server', { timeout: TEST_MS, skip: skipWithoutJar }, async () => {
    await host.core('save_device_token', { token: 'tok-device' });
    service.state.invites = [
      { code: 'c 1', url: 'https://kettleway.app/i/c1', server_name: 'alpha', address: '203.0.113.7:25565', created_at: new Date().toISOString(), pending_requests: ['Alex'] },
    ];
    await host.core('start_server', { folder });
    // Approve whitelists over RCON, which a server still starting doesn't answer yet.
    await consoleAnswers(folder, host.core);
    const { context, page, problems } = await openPage('#/players?tab=invites');
    try {
      const approve = page.getByRole('button', { name: 'Approve' });
      await waitUntil('Approve enabled', async () => approve.isEnabled());
      await screenshot(page, 'invites.png');
      await approve.click();
      await page.getByLabel('Request from Alex').waitFor({ state: 'detached' });
      assert.ok(service.requests.some((r) => r.url === '/api/invites/c%201/dismiss-request' && r.body === '{"minecraftUsername":"Alex"}'));
      await waitUntil('Alex on the whitelist', () => readFileSync(path.join(folder, 'whitelist.json'), 'utf8').includes('"Alex"'));

      await page.getByRole('button', { name: 'Create Invite' }).click();
      await page.getByText('https://kettleway.app/i/new1').waitFor();
      const created = service.requests.find((r) => r.url === '/api/invites' && r.method === 'POST');
      assert.match(created.body, /^\{"address":"203\.0\.113\.7:\d+","serverName":"alpha"\}$/);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('roles and admins: a failed change puts the box back, and Enter in the e-mail field invites', { timeout: TEST_MS }, async () => {
    await host.core('save_device_token', { token: 'tok-device' });
    service.state.serverId = await host.core('get_server_id', { folder });
    service.state.admins = [
      { id: 1, admin_user_id: 'u1', status: 'active', can_console: true, can_restart: false, can_backups: false, can_files: false, can_whitelist: true, profiles: { email: 'mod@example.org', display_name: 'Mod' }, updated_at: '2026-01-02T03:04:05Z' },
      { id: 2, admin_user_id: 'u2', status: 'revoked', can_console: false, can_restart: false, can_backups: false, can_files: false, can_whitelist: false, profiles: null },
    ];
    service.state.failUpdates = true;
    const { context, page } = await openPage('#/players?tab=admins');
    try {
      const box = page.getByRole('checkbox', { name: 'Backups (Mod)' });
      await box.waitFor();
      await screenshot(page, 'roles-admins.png', { fullPage: true });
      await box.click();
      await page.getByText("You don't have permission to do that.").waitFor();
      assert.equal(await box.isChecked(), false);
      const update = service.requests.find((r) => r.method === 'POST' && r.url === '/api/servers' && r.body.includes('"update"'));
      assert.equal(
        update.body,
        `{"action":"update","admin_user_id":"u1","permissions":{"can_backups":true,"can_console":true,"can_files":false,"can_restart":false,"can_whitelist":true},"server_id":"${service.state.serverId}"}`,
      );
      await page.getByText('Revoked', { exact: true }).waitFor();

      // Enter in the invitation's e-mail field sends the invitation, as Invite Admin does.
      await page.getByLabel('Admin email').fill('friend@example.org');
      await page.getByLabel('Admin email').press('Enter');
      await waitUntil('the invitation sent', () =>
        service.requests.some((r) => r.method === 'POST' && r.url === '/api/servers' && r.body.includes('"admin_email":"friend@example.org"')),
      );
    } finally {
      await context.close();
    }
  });
});
