// The AI assistant through the test host against a stand-in provider on loopback: a log analysed,
// a server.properties generated and saved (a revision kept, the settings Kettleway manages kept), a
// plugin generated and checked against the server's real classes; then the three screens in the
// page, with screenshots.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, launchBrowser, screenshot, startHost } from './support.mjs';

let provider;
let host;
let browser;
let root;
let folder;

const PROPERTIES = 'server-port=25570\nenable-rcon=true\nrcon.port=25580\nrcon.password=keepme\npvp=true\nmotd=Old\n';

/** A stand-in of both providers: answers each request with `reply(request)` and records it. */
function startProvider() {
  const requests = [];
  const state = { reply: () => ({ status: 200, body: { content: [{ type: 'text', text: 'ok' }] } }) };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const recorded = { method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('utf8') };
      requests.push(recorded);
      const { status, body } = state.reply(recorded);
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(typeof body === 'string' ? body : JSON.stringify(body));
    });
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, requests, state, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

const anthropicAnswer = (text) => () => ({ status: 200, body: { id: 'msg', type: 'message', content: [{ type: 'text', text }] } });
const lastRequest = () => provider.requests.at(-1);
const lastSystem = () => JSON.parse(lastRequest().body).system;

/** A jar made with Python's zipfile holding these entries (empty class files). */
function jar(file, entries) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('python3', ['-c', 'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n  [z.writestr(n, "x") for n in sys.argv[2:]]', file, ...entries]);
}

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-ai-'));
  folder = path.join(root, 'paper-server');
  jar(path.join(folder, 'paper.jar'), ['org/bukkit/event/Listener.class', 'org/bukkit/plugin/java/JavaPlugin.class', 'org/bukkit/craftbukkit/Main.class']);
  jar(path.join(folder, 'plugins', 'Heals.jar'), ['org/bukkit/event/player/PlayerItemConsumeEvent.class']);
  writeFileSync(path.join(folder, 'server.properties'), PROPERTIES);
  writeFileSync(path.join(folder, 'latest.log'), `${'x'.repeat(500)}\n[Server thread/ERROR]: java.lang.OutOfMemoryError: Java heap space\n`);
  provider = await startProvider();
  host = await startHost({ endpoints: { anthropic: `${provider.url}/anthropic`, openrouter: `${provider.url}/openrouter` } });
  await host.core('set_saved_server_folder', { folder });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  provider?.server.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('AI assistant', () => {
  test('without a key nothing is sent; a log is analysed with its last 12000 characters', { timeout: TEST_MS }, async () => {
    await assert.rejects(host.core('analyze_log', { excerpt: 'x' }), { message: 'analyze_log: No Anthropic API key set. Add one in Settings.' });
    assert.equal(provider.requests.length, 0);

    await host.core('save_api_key', { key: 'sk-ant-e2e' });
    provider.state.reply = anthropicAnswer('Raise the memory.');
    const tail = 'é'.repeat(12000);
    assert.equal(await host.core('analyze_log', { excerpt: `head${tail}` }), 'Raise the memory.');
    const r = lastRequest();
    assert.equal(r.url, '/anthropic/v1/messages');
    assert.equal(r.headers['x-api-key'], 'sk-ant-e2e');
    assert.equal(r.headers['anthropic-version'], '2023-06-01');
    assert.equal(r.headers['content-type'], 'application/json');
    const system =
      'You are a Minecraft server troubleshooting assistant. Given a server log or crash report excerpt, explain the likely cause in plain English and give concrete steps to fix it. Be concise.';
    assert.equal(
      r.body,
      `{"max_tokens":1024,"messages":[{"content":"...[truncated, showing last 12000 characters]...\\n${tail}","role":"user"}],"model":"claude-sonnet-5","system":"${system}"}`,
    );

    provider.state.reply = () => ({ status: 401, body: '{"type":"error"}' });
    await assert.rejects(host.core('analyze_log', { excerpt: 'x' }), /Anthropic API error \(401 Unauthorized\): \{"type":"error"\}/);
  });

  test('a generated server.properties is saved with a revision, the managed settings kept', { timeout: TEST_MS }, async () => {
    provider.state.reply = anthropicAnswer('```\npvp=false\ndifficulty=hard\nserver-port=25565\nrcon.password=\n```\n');
    const text = await host.core('generate_config', { description: 'no pvp, hard', serverFolder: folder });
    assert.match(text, /^```\npvp=false/);  // as the model sent it
    assert.match(lastSystem(), /\n\nContext about the target server .*\nDetected server platform: Paper\n/s);
    assert.match(lastSystem(), /\nInstalled plugins: Heals\.jar\nInstalled mods: none found$/);

    assert.equal(await host.core('write_generated_file', { folder, filename: 'server.properties', contents: text }), null);
    assert.equal(
      readFileSync(path.join(folder, 'server.properties'), 'utf8'),
      'pvp=false\ndifficulty=hard\nserver-port=25570\nenable-rcon=true\nrcon.port=25580\nrcon.password=keepme\n',
    );
    const revisions = await host.core('list_config_revisions', { folder, filePath: 'server.properties' });
    assert.equal(revisions.length, 1);
    await assert.rejects(
      host.core('write_generated_file', { folder, filename: 'server.properties', contents: 'Here you go!\npvp=true\n' }),
      /isn't a valid server\.properties, nothing was written: line 1/,
    );
    await assert.rejects(host.core('write_generated_file', { folder, filename: '../x.java', contents: 'x' }), /Refusing unsafe path: \.\.\/x\.java/);
    writeFileSync(path.join(folder, 'server.properties'), PROPERTIES);
  });

  test('a generated plugin is checked against the classes of the server\'s jars', { timeout: TEST_MS }, async () => {
    const code = 'import org.bukkit.event.player.PlayerItemConsumeEvent;\nimport org.bukkit.event.player.Invented;\npublic class Heal {}\n';
    provider.state.reply = anthropicAnswer(`FILENAME: Heal.java\n\n${code}`);
    const plugin = await host.core('generate_plugin', { description: 'heal', serverFolder: folder });
    assert.equal(plugin.filename, 'Heal.java');
    assert.equal(plugin.code, code);
    assert.match(plugin.warning, /imported class "org\.bukkit\.event\.player\.Invented" was not found/);
    assert.doesNotMatch(plugin.warning, /PlayerItemConsumeEvent/);
    assert.match(lastSystem(), /noting that in a comment:\norg\.bukkit\.event\.Listener\norg\.bukkit\.event\.player\.PlayerItemConsumeEvent\norg\.bukkit\.plugin\.java\.JavaPlugin$/);
    assert.equal(await host.core('rescan_server_context', { folder }), 3);

    provider.state.reply = anthropicAnswer('FILENAME: ../../evil.sh\nrm -rf /');
    const unsafe = await host.core('generate_plugin', { description: 'x', serverFolder: null });
    assert.equal(unsafe.filename, 'GeneratedPlugin.java');
  });

  test('the three screens', { timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const logPath = path.join(folder, 'latest.log');
    // The test host's dialogs answer "cancelled": the log file is chosen here instead.
    await context.route('**/ipc/plugin%3Adialog%7Copen', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(logPath) }),
    );
    const page = await context.newPage();
    const problems = collectProblems(page);
    try {
      // Settings: the provider, a key saved through the page.
      await host.core('clear_api_key');
      await page.goto(host.pageUrl('#/settings'));
      await page.getByText('Choose which provider Kettleway\'s AI features call.').waitFor();
      await page.getByText('No key saved yet.').waitFor();
      await page.getByLabel('Anthropic API Key').fill('  sk-ant-page  ');
      await page.getByRole('button', { name: 'Save Key' }).click();
      await page.getByText('Anthropic API key saved.').waitFor();
      await page.getByText('A key is currently saved.').waitFor();
      assert.equal(await host.core('get_api_key'), 'sk-ant-page');
      await page.getByLabel('OpenRouter').check();
      await page.getByLabel('OpenRouter Model').waitFor();
      await screenshot(page, 'ai-settings-openrouter.png');
      assert.equal(await host.core('get_ai_provider'), 'openrouter');

      // No OpenRouter key: the generator shows the not-configured card.
      await page.goto(host.pageUrl('#/content?tab=ai'));
      await page.getByText('No AI model configured yet. Add an API key in Settings to use this page.').waitFor();
      await host.core('set_ai_provider', { provider: 'anthropic' });

      // The generator: a configuration saved to the server, one managed setting allowed to change.
      await page.reload();
      await page.getByText('Using').waitFor();
      await page.getByText('Server context: Paper').waitFor();
      provider.state.reply = anthropicAnswer('pvp=false\nmax-players=20\nserver-port=25599\nrcon.port=1\n');
      await page.getByPlaceholder('e.g. PvP off, 20 player slots, hard difficulty').fill('PvP off, 20 slots');
      await page.getByRole('button', { name: 'Generate', exact: true }).click();
      await page.locator('.gen-preview').getByText('max-players=20').waitFor();
      await page.getByRole('button', { name: 'Save to Server' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByText('This script/file could potentially harm your server.').waitFor();
      await dialog.getByRole('checkbox', { name: /server-port/ }).check();
      await screenshot(page, 'ai-generator-save-config.png');
      await dialog.getByRole('button', { name: 'Save to Server' }).click();
      await page.getByText(`Saved to ${folder}/server.properties`).waitFor();
      const saved = readFileSync(path.join(folder, 'server.properties'), 'utf8');
      assert.match(saved, /^pvp=false\nmax-players=20\n/);
      assert.match(saved, /\nserver-port=25599\n/);  // allowed by the user
      assert.match(saved, /\nrcon\.port=25580\n/);  // kept
      await screenshot(page, 'ai-generator-config.png');

      // The plugin mode: a warning above the code, and a scan with its dialog.
      provider.state.reply = anthropicAnswer('FILENAME: Heal.java\n\nimport org.bukkit.event.Nope;\npublic class Heal {\n');
      await page.getByRole('button', { name: 'Plugin Generator' }).click();
      await page.getByPlaceholder('e.g. a plugin that heals players when they eat golden apples').fill('heal on golden apples');
      await page.getByRole('button', { name: 'Generate', exact: true }).click();
      await page.locator('.gen-warning').getByText(/mismatched braces \(\{ x1 vs \} x0\)/).waitFor();
      await page.getByText('Filename:').waitFor();
      await page.getByRole('button', { name: 'Scan API Classes' }).click();
      await page.getByRole('dialog').getByText('Scanning Server Files').waitFor();
      await page.getByText('Found 3 verified classes.').waitFor();
      await screenshot(page, 'ai-generator-plugin.png');

      // The log analyzer on the Diagnostics tab.
      provider.state.reply = anthropicAnswer('The server ran out of memory. Give it more RAM.');
      await page.goto(host.pageUrl('#/server?tab=diagnostics'));
      await page.getByText('No file selected').waitFor();
      await page.getByRole('button', { name: 'Choose Log File' }).click();
      await page.getByText(logPath).waitFor();
      await page.getByRole('button', { name: 'Analyze', exact: true }).click();
      await page.getByText('The server ran out of memory. Give it more RAM.').waitFor();
      assert.match(JSON.parse(lastRequest().body).messages[0].content, /OutOfMemoryError/);
      await screenshot(page, 'ai-log-analyzer.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
