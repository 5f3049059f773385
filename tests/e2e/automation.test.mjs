// Automation against the real core, the fake game server and an HTTPS recorder on loopback (a
// certificate of its own, trusted by the core through --ca-file and by the browser through its
// public key): a join rule made in the Automations tab sends its command, a crash rule posts to the
// recorder, the server's webhook announces the crash, the local API restarts and stops the server
// without a crash notice, the settings views and the rule form refuse an address that can't work,
// and the settings views save and test a webhook and make an API key.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  SERVER_START_MS,
  TEST_MS,
  ARTIFACTS,
  JAR,
  collectProblems,
  freePort,
  launchBrowser,
  pagePolls,
  screenshot,
  serverPid,
  skipWithoutJar as skip,
  startHost,
  waitUntil,
} from './support.mjs';

let work;
let host;
let browser;
let recorder;
let recorderPort;
let apiPort;
let folder;
const posts = [];

function makeCertificate(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert, '-days', '2',
    '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1', '-addext', 'basicConstraints=critical,CA:TRUE'], { stdio: 'ignore' });
  return { key: readFileSync(key), cert: readFileSync(cert), certPath: cert };
}

before(async () => {
  if (skip) return;
  mkdirSync(ARTIFACTS, { recursive: true });
  work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-auto-'));
  const tls = makeCertificate(work);
  // The recorder answers the page's cross-origin preflight as a webhook service would.
  recorder = https.createServer({ key: tls.key, cert: tls.cert }, (req, res) => {
    const cors = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': 'content-type' };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      posts.push({ path: req.url, body: Buffer.concat(chunks).toString('utf8'), type: req.headers['content-type'] });
      res.writeHead(req.url === '/gone' ? 404 : 204, cors);
      res.end();
    });
  });
  recorderPort = await new Promise((resolve) => recorder.listen(0, '127.0.0.1', () => resolve(recorder.address().port)));
  apiPort = await freePort();
  host = await startHost({ args: ['--allow-loopback-targets', '--ca-file', tls.certPath, '--local-api-port', String(apiPort)] });
  const spki = new X509Certificate(tls.cert).publicKey.export({ type: 'spki', format: 'der' });
  browser = await launchBrowser([`--ignore-certificate-errors-spki-list=${createHash('sha256').update(spki).digest('base64')}`]);

  folder = path.join(work, 'bravo');
  mkdirSync(folder);
  copyFileSync(JAR, path.join(folder, 'server.jar'));
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
  writeFileSync(path.join(folder, 'fake-server.properties'), '');
  await host.core('set_saved_server_folder', { folder });
  await host.core('set_server_ram_mb', { folder, ramMb: 128 });
});

after(async () => {
  await browser?.close();
  const pid = folder && serverPid(folder);
  if (pid) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  }
  await host?.stop();
  recorder?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

const recorderUrl = (p) => `https://127.0.0.1:${recorderPort}${p}`;

async function api(method, target, key, body) {
  const reply = await fetch(`http://127.0.0.1:${apiPort}${target}`, {
    method,
    headers: { Authorization: `Bearer ${key}`, ...(body ? { 'Content-Type': 'application/json' } : {}) },
    body,
  });
  return { status: reply.status, body: await reply.text() };
}

describe('automation', () => {
  test('rules, webhooks and the local API on a running server', { skip, timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
    const page = await context.newPage();
    const problems = collectProblems(page, (msg) => msg.location().url?.startsWith('https://mc-heads.net/'));
    const polls = pagePolls(page, folder);
    const crash = () => page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' });
    const log = async () => (await host.core('get_console_capture', { folder })).join('\n');

    // The settings views: a webhook saved and tested, an API key made.
    await page.goto(host.pageUrl('#/settings'));
    await page.getByRole('tab', { name: 'Notifications' }).click();
    await page.getByLabel('Webhook format').selectOption('slack');
    // An address Send Test would refuse is refused on saving, its reason beside the field.
    const refusal = page.getByRole('alert').filter({ hasText: 'Only HTTPS URLs are supported for webhooks.' });
    await page.getByLabel('Webhook URL').fill('notaurl');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await refusal.waitFor();
    assert.equal(await page.getByLabel('Webhook URL').getAttribute('aria-invalid'), 'true');
    assert.equal(await host.core('get_discord_webhook_url', { folder }), null);
    assert.equal(await page.getByText('Saved.').count(), 0);
    await screenshot(page, 'e2e-automation-webhook-refused.png');
    await page.getByLabel('Webhook URL').fill(`  ${recorderUrl('/hook')}  `);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('.webhook-result').filter({ hasText: 'Saved.' }).waitFor();
    assert.equal(await refusal.count(), 0);
    await page.getByRole('button', { name: 'Send Test' }).click();
    await page.getByText('Test message sent - check your Discord channel.').waitFor();
    assert.deepEqual(posts.shift(), {
      path: '/hook',
      body: '{"text":"🔧 Test message from Kettleway - your webhook is working."}',
      type: 'application/json',
    });
    await screenshot(page, 'e2e-automation-webhook-settings.png');
    await page.getByRole('tab', { name: 'Advanced' }).click();
    await page.getByText('No key generated yet.').waitFor();
    await page.getByText(`Port: ${apiPort}`).waitFor();
    await page.getByRole('button', { name: 'Generate Key' }).click();
    await page.getByRole('button', { name: 'Regenerate Key' }).waitFor();
    const key = await host.core('get_local_api_key', {});
    await page.getByText(key).waitFor();
    await screenshot(page, 'e2e-automation-local-api.png');
    await host.core('set_webhook_format', { folder, format: 'discord' });

    // A join rule made in the Automations tab; a crash rule that posts to the recorder.
    await host.core('add_automation_rule', {
      folder, trigger: 'crash', emptyMinutes: null,
      actions: [{ kind: 'run_webhook', command: null, webhook_url: recorderUrl('/rule') }],
      firstJoinOnly: false, scheduleMinutes: null, cpuThreshold: null, memoryThresholdMb: null, condition: null,
      cooldownMinutes: null, circuitBreakerMaxPerHour: 3,
    });
    await page.goto(host.pageUrl('#/server?tab=automations'));
    // A rule's webhook address passes the settings' check before it joins the rule; at 800×600 the
    // refusal shows beside the field.
    await page.setViewportSize({ width: 800, height: 600 });
    await page.getByLabel('New action').first().selectOption('run_webhook');
    await page.getByLabel('Webhook address').first().fill('https://10.0.0.5/hook');
    await page.getByRole('button', { name: 'Add action' }).first().click();
    const ruleRefusal = page.getByRole('alert').filter({ hasText: 'URLs pointing to 10. are not allowed.' });
    await ruleRefusal.waitFor();
    await ruleRefusal.scrollIntoViewIfNeeded();
    const at = await ruleRefusal.boundingBox();
    assert.ok(at.x >= 0 && at.x + at.width <= 800, 'the refusal lies within the window');
    await screenshot(page, 'e2e-automation-rule-webhook-refused.png');
    await page.setViewportSize({ width: 1280, height: 900 });
    await page.getByLabel('New action').first().selectOption('run_command');
    await page.getByLabel('New command').fill('say welcome {');
    await page.getByText('⚠ Unbalanced braces - missing 1 closing "}".').first().waitFor();
    await page.getByLabel('New command').fill('say welcome');
    await page.getByRole('button', { name: 'Add action' }).first().click();
    await page.getByRole('button', { name: 'Create rule' }).click();
    await page.getByText('IF A player joins').waitFor();
    await page.getByText('IF Server crashes').waitFor();
    await screenshot(page, 'e2e-automation-tab.png', { fullPage: true });

    // Running: a join fires the rule, whose command reaches the server and is reported.
    await host.core('start_server', { folder });
    await waitUntil('the ready line', async () => (await log()).includes('Done ('), SERVER_START_MS);
    await polls.whole(1); // the page has seen the server running
    await host.core('send_server_command', { folder, command: 'fake join Alex' });
    await waitUntil('the join rule', async () => (await log()).includes('[Rcon] welcome'));
    await page.getByText('"say welcome" → (no response)').waitFor();

    // The local API: a restart and a stop are no crashes.
    assert.equal((await api('POST', '/restart', key)).body, '{"ok":true}');
    assert.equal(await host.core('is_server_running', { folder }), true);
    const status = await api('GET', '/status', key);
    assert.equal(status.status, 200);
    assert.ok(status.body.startsWith(`{"folder":${JSON.stringify(folder)},"platform":`), status.body);
    await polls.whole(2); // the page has seen the restart
    assert.equal((await api('POST', '/stop', key)).body, '{"ok":true}');
    await waitUntil('the stop', async () => !(await host.core('is_server_running', { folder })));
    await polls.whole(2); // the page has seen the stop, and had room to take it for a crash
    assert.equal(await crash().count(), 0, 'no crash notice for stops the page was told about');
    // The server's webhook may announce the starts; nothing was reported as a crash.
    assert.deepEqual(posts.filter((p) => p.path === '/rule' || p.body.includes('stopped unexpectedly')), []);
    posts.length = 0;

    // A crash: the notice, the crash rule's post and the server's own webhook.
    await host.core('start_server', { folder });
    await waitUntil('the third start', async () => (await host.core('is_server_running', { folder })));
    await polls.whole(2); // the page has seen it running
    const pid = serverPid(folder);
    process.kill(pid, 'SIGKILL');
    await crash().waitFor();
    await waitUntil('two posts', () => posts.length >= 2);
    const rule = posts.find((p) => p.path === '/rule');
    const hook = posts.find((p) => p.path === '/hook');
    assert.deepEqual(Object.keys(JSON.parse(rule.body)), ['server', 'trigger', 'player', 'timestamp']);
    assert.equal(JSON.parse(rule.body).trigger, 'crash');
    assert.equal(hook.body, JSON.stringify({ content: '🔴 **bravo** stopped unexpectedly (possible crash).' }));
    await screenshot(page, 'e2e-automation-crash.png', { fullPage: true });
    assert.deepEqual(problems, []);
    await context.close();
  });
});
