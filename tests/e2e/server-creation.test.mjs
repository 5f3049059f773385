// Creating servers of every Minecraft distribution through a test host of their own, whose version
// services are stand-ins on loopback serving the fake game server as the server jar (and, with
// --installServer, as the Forge and NeoForge installer). Each created server then really starts and
// answers over RCON.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, realpathSync, rmSync, symlinkSync, writeFileSync, existsSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { SERVER_START_MS, JAR, TEST_MS, collectProblems, fillWizard, freePort, lendBrowser, screenshot, serverPid, skipWithoutJar, startHost, waitUntil } from './support.mjs';

const work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-create-'));
const parent = path.join(work, 'servers');
let standIn;
let host;
const requests = [];
/** While set, the stand-in answers the download of a jar that is gone only once this promise settles. */
let holdGoneJar = null;

/** A command to this suite's own test host. */
const core = (name, args = {}) => host.core(name, args);

/** The fake server jar with a fake-installer.properties entry, built with the JDK's jar tool. */
function installerVariant(properties) {
  const dir = mkdtempSync(path.join(work, 'variant-'));
  const copy = path.join(dir, 'installer.jar');
  writeFileSync(copy, readFileSync(JAR));
  writeFileSync(path.join(dir, 'fake-installer.properties'), properties);
  execFileSync('jar', ['-J-XX:-UsePerfData', '--update', '--file', copy, '-C', dir, 'fake-installer.properties']);
  return readFileSync(copy);
}

/** A SteamCMD stand-in: a script that puts RustDedicated into its +force_install_dir, zipped by the jar tool. */
function steamcmdZip() {
  const dir = mkdtempSync(path.join(work, 'steamcmd-'));
  writeFileSync(path.join(dir, 'steamcmd'), '#!/bin/sh\n[ "$3" = +force_install_dir ] && echo fake > "$4/RustDedicated"\nexit 0\n');
  const zip = path.join(work, 'steamcmd.zip');
  execFileSync('jar', ['-J-XX:-UsePerfData', '--create', '--no-manifest', '--file', zip, '-C', dir, 'steamcmd']);
  return readFileSync(zip);
}

/** A jar served without end, as fast as the client reads it, until the client hangs up. */
function serveEndless(res) {
  res.on('error', () => {});
  res.writeHead(200, { 'Content-Type': 'application/java-archive' });
  const piece = Buffer.alloc(64 * 1024, 'j');
  const more = () => {
    while (!res.destroyed && res.write(piece));
  };
  res.on('drain', more);
  more();
}

function startStandIn(routes) {
  return new Promise((resolve) => {
    const server = http.createServer(async (req, res) => {
      requests.push(req.url);
      if (req.url === '/jars/gone.jar' && holdGoneJar) await holdGoneJar;
      if (req.url === '/jars/endless.jar') {
        serveEndless(res);
        return;
      }
      const found = routes(`http://127.0.0.1:${server.address().port}`)[req.url];
      if (!found) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not here');
        return;
      }
      const [type, body] = found;
      res.writeHead(200, { 'Content-Type': type, 'Content-Length': Buffer.byteLength(body) }).end(body);
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

before(async () => {
  if (skipWithoutJar) return;
  const jar = readFileSync(JAR);
  const neoforge = installerVariant('loader=neoforge\nversion=20.4.80\n');
  const json = (v) => ['application/json', JSON.stringify(v)];
  const bytes = (b) => ['application/java-archive', b];
  standIn = await startStandIn((url) => ({
    '/mc/game/version_manifest_v2.json': json({ versions: [{ id: '1.20.1', type: 'release', url: `${url}/v1/1.20.1.json` }] }),
    '/v1/1.20.1.json': json({ downloads: { server: { url: `${url}/jars/server.jar`, sha1: createHash('sha1').update(jar).digest('hex') } } }),
    '/jars/server.jar': bytes(jar),
    '/api/paper?version=1.21.1': json({ builds: [{ id: 12, downloads: { 'server:default': { url: `${url}/jars/paper.jar`, sha256: createHash('sha256').update(jar).digest('hex') } } }] }),
    '/jars/paper.jar': bytes(jar),
    // A build whose jar is gone: its download fails.
    '/api/paper?version=1.20.4': json({ builds: [{ id: 7, downloads: { 'server:default': { url: `${url}/jars/gone.jar`, sha256: '0'.repeat(64) } } }] }),
    // A build whose jar never ends.
    '/api/paper?version=1.20': json({ builds: [{ id: 3, downloads: { 'server:default': { url: `${url}/jars/endless.jar` } } }] }),
    '/v2/versions/loader/1.20.4': json([{ loader: { version: '0.16.5', stable: true } }]),
    '/v2/versions/installer': json([{ version: '1.0.1', stable: true }]),
    '/v2/versions/loader/1.20.4/0.16.5/1.0.1/server/jar': bytes(jar),
    '/net/minecraftforge/forge/promotions_slim.json': json({ promos: { '1.20.1-recommended': '47.2.0' } }),
    '/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar': bytes(jar),
    '/api/maven/versions/releases/net/neoforged/neoforge': json({ versions: ['20.4.80', '21.0.5', '21.1.1-beta'] }),
    '/api/paper': json({ versions: { '1.20': ['1.20.4', '1.20'], '1.21': ['1.21.1'] } }),
    '/v2/versions/game': json([{ version: '1.20.4', stable: true }, { version: '24w14a', stable: false }]),
    '/client/installer/steamcmd.zip': ['application/zip', steamcmdZip()],
    '/releases/net/neoforged/neoforge/20.4.80/neoforge-20.4.80-installer.jar': bytes(neoforge),
  }));
  const url = `http://127.0.0.1:${standIn.address().port}`;
  const services = ['mojang_versions', 'paper_versions', 'fabric', 'forge_files', 'forge', 'neoforge', 'steam', 'adoptium'];
  const endpoints = Object.fromEntries(services.map((s) => [s, url]));

  // The Java runtimes the versions ask for are the system's own: nothing is downloaded.
  const data = path.join(work, 'data');
  const java = realpathSync(execFileSync('sh', ['-c', 'command -v java']).toString().trim());
  for (const major of ['17', '21']) {
    mkdirSync(path.join(data, 'java', major, 'bin'), { recursive: true });
    symlinkSync(java, path.join(data, 'java', major, 'bin', 'java'));
  }
  // The wizard's default parent is the user's Documents folder: here one inside the test's own folder.
  const config = path.join(work, 'config');
  mkdirSync(config);
  writeFileSync(path.join(config, 'user-dirs.dirs'), `XDG_DOCUMENTS_DIR="${path.join(work, 'documents')}"\n`);
  host = await startHost({ endpoints, dataDir: data, env: { XDG_CONFIG_HOME: config } });
});

const wizardParent = path.join(work, 'documents', 'Kettleway', 'Servers');

after(async () => {
  for (const folder of [...['vanilla', 'paper', 'fabric', 'forge', 'neoforge'].map((n) => path.join(parent, n)), path.join(wizardParent, 'Wizard Made')]) {
    const pid = serverPid(folder);
    if (pid) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {}
    }
  }
  await host?.stop();
  standIn?.close();
  rmSync(work, { recursive: true, force: true });
});

const cases = [
  { platform: 'vanilla', version: '1.20.1', file: 'server.jar' },
  { platform: 'paper', version: '1.21.1', file: 'paper-1.21.1.jar' },
  { platform: 'fabric', version: '1.20.4', file: 'fabric-server-1.20.4.jar' },
  { platform: 'forge', version: '1.20.1', file: 'libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt' },
  { platform: 'neoforge', version: '1.20.4', file: 'libraries/net/neoforged/neoforge/20.4.80/unix_args.txt' },
];

for (const c of cases) {
  test(`a ${c.platform} server is created, starts and answers over RCON`, { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
    const folder = await core('create_server', { platform: c.platform, mcVersion: c.version, parentFolder: parent, name: c.platform });
    assert.equal(folder, path.join(parent, c.platform));
    assert.ok(existsSync(path.join(folder, c.file)), c.file);
    assert.equal(readFileSync(path.join(folder, 'eula.txt'), 'utf8'), 'eula=true\n');
    assert.ok(!existsSync(path.join(folder, `${c.platform}-installer.jar`)));

    writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
    await core('set_saved_server_folder', { folder });
    await core('set_server_ram_mb', { folder, ramMb: 256 });
    assert.deepEqual(await core('get_server_info', { folder }), {
      platform: { vanilla: 'Vanilla', paper: 'Paper', fabric: 'Fabric', forge: 'Forge', neoforge: 'NeoForge' }[c.platform],
      version: c.platform === 'neoforge' ? '1.20.4' : c.platform === 'forge' ? '1.20.1' : c.version,
    });
    await core('start_server', { folder });
    try {
      await waitUntil('the server to be ready', async () =>
        (await core('get_console_capture', { folder })).some((l) => /Done \([^)]*\)! For help/.test(l)),
      SERVER_START_MS);
      assert.match(await core('send_server_command', { folder, command: 'list' }), /^There are 0 of a max of 20 players online/);
    } finally {
      await core('stop_server', { folder }).catch(() => {});
      await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
    }
  });
}

test('failures come back with the service named and leave no folder behind', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  await assert.rejects(core('create_server', { platform: 'vanilla', mcVersion: '9.9', parentFolder: parent, name: 'missing' }),
    /Version 9\.9 not found in manifest/);
  await assert.rejects(core('create_server', { platform: 'Vanilla', mcVersion: '1.20.1', parentFolder: parent, name: 'x' }),
    /Unknown platform: Vanilla/);
  assert.ok(!existsSync(path.join(parent, 'missing')) && !existsSync(path.join(parent, 'x')));
  assert.deepEqual(await core('fetch_forge_game_versions'), ['1.20.1']);
  assert.ok(requests.includes('/api/paper?version=1.21.1'));
});

test('version lists and download addresses answer as the page reads them', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const url = `http://127.0.0.1:${standIn.address().port}`;
  assert.deepEqual(await core('fetch_vanilla_versions'), ['1.20.1']);
  assert.deepEqual(await core('fetch_paper_versions'), ['1.21.1', '1.20.4', '1.20']);
  assert.deepEqual(await core('fetch_fabric_game_versions'), ['1.20.4']);
  assert.deepEqual(await core('fetch_neoforge_game_versions'), ['1.21', '1.20.4']);
  assert.equal(await core('resolve_vanilla_download', { version: '1.20.1' }), `${url}/jars/server.jar`);
  assert.equal(await core('resolve_paper_download', { version: '1.21.1' }), `${url}/jars/paper.jar`);
  assert.equal(await core('resolve_fabric_download', { mcVersion: '1.20.4' }), `${url}/v2/versions/loader/1.20.4/0.16.5/1.0.1/server/jar`);
  assert.equal(await core('resolve_forge_download', { mcVersion: '1.20.1' }),
    `${url}/net/minecraftforge/forge/1.20.1-47.2.0/forge-1.20.1-47.2.0-installer.jar`);
  assert.equal(await core('resolve_neoforge_download', { mcVersion: '1.20.4' }),
    `${url}/releases/net/neoforged/neoforge/20.4.80/neoforge-20.4.80-installer.jar`);
  await assert.rejects(core('resolve_paper_download', { version: '1.21.1/../x' }), /version/i);
});

test('an existing folder is imported, cloned, and its settings kept as a template and a recipe', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const folder = path.join(work, 'existing');
  mkdirSync(path.join(folder, 'world'), { recursive: true });
  writeFileSync(path.join(folder, 'paper-1.20.4-496.jar'), readFileSync(JAR));
  writeFileSync(path.join(folder, 'server.properties'), 'server-port=25565\n');
  writeFileSync(path.join(folder, 'world', 'level.dat'), 'x');
  const scan = await core('scan_existing_install', { folder });
  assert.equal(scan.platform, 'paper');
  assert.equal(scan.mc_version, '1.20.4');
  assert.equal(scan.has_world, true);
  assert.equal(path.basename(scan.jar_path), 'paper-1.20.4-496.jar');
  assert.equal(await core('import_existing_server', { folder, platform: scan.platform, mcVersion: scan.mc_version }), null);
  assert.equal(readFileSync(path.join(folder, 'eula.txt'), 'utf8'), 'eula=true\n');
  await core('set_saved_server_folder', { folder });
  await core('set_server_ram_mb', { folder, ramMb: 3072 });

  const clone = await core('clone_server', { sourceFolder: folder, parentFolder: work, name: 'copy', cloneWorld: false });
  assert.equal(clone, path.join(work, 'copy'));
  assert.ok(!existsSync(path.join(clone, 'world')));
  assert.match(readFileSync(path.join(clone, 'server.properties'), 'utf8'), /server-port=25566/);
  await assert.rejects(core('clone_server', { sourceFolder: folder, parentFolder: folder, name: 'inner', cloneWorld: true }),
    /Can't clone a server into its own folder\./);

  const saved = await core('save_config_template', { name: ' Big ', folder });
  assert.equal(saved.name, 'Big');
  assert.equal(saved.fields.ram_mb, 3072);
  assert.deepEqual((await core('list_config_templates')).map((t) => t.id), [saved.id]);
  const fresh = path.join(work, 'fresh');
  mkdirSync(fresh);
  assert.equal(await core('apply_config_template', { id: saved.id, folder: fresh }), null);
  assert.equal(await core('get_server_ram_mb', { folder: fresh }), 3072);
  await core('delete_config_template', { id: saved.id });
  assert.deepEqual(await core('list_config_templates'), []);

  const recipe = await core('build_recipe', { folder, name: 'Survival' });
  assert.deepEqual([recipe.name, recipe.platform, recipe.mc_version, recipe.mods], ['Survival', 'paper', '1.20.4', []]);
  const file = path.join(work, 'survival.json');
  await core('export_recipe', { recipe, destPath: file });
  assert.deepEqual(await core('import_recipe', { srcPath: file }), recipe);
  const target = path.join(work, 'from-recipe');
  mkdirSync(target);
  assert.deepEqual(await core('apply_recipe_to_new_server', { recipe, folder: target }), []);
  assert.equal(await core('get_server_ram_mb', { folder: target }), 3072);
});

test('a Rust server is installed through SteamCMD', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const folder = await core('create_rust_server', { parentFolder: parent, name: 'rust' });
  assert.equal(folder, path.join(parent, 'rust'));
  assert.ok(existsSync(path.join(folder, 'RustDedicated')));
  await assert.rejects(core('create_rust_server', { parentFolder: parent, name: '../up' }), /folder name/);
});

test('the wizard creates a Paper server with a world template and memory, and it starts', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = collectProblems(page);
    await page.goto(host.pageUrl('#/wizard'));
    await page.getByRole('heading', { name: 'Create New Server' }).waitFor();
    await page.getByRole('button', { name: /^Paper/ }).click();
    const versions = page.getByLabel('Game version');
    await versions.waitFor();
    assert.deepEqual(await versions.locator('option').allTextContents(), ['1.21.1', '1.20.4', '1.20']);
    await page.getByRole('button', { name: /^Survival \(SMP\)/ }).click();
    await page.getByLabel('Server name').fill(' Wizard Made ');
    await page.getByText(`${wizardParent}/Wizard Made`).waitFor();
    await page.getByText('Change', { exact: true }).click();
    await page.getByLabel('Memory in MB').fill('512');
    await page.getByRole('checkbox', { name: 'I have read and agree to the Minecraft EULA' }).check();
    await screenshot(page, 'wizard-new-server.png', { fullPage: true });
    await page.getByRole('button', { name: 'Create Server' }).click();

    // The server page of the new server, which the core now knows and has selected.
    await page.waitForFunction(() => window.location.hash === '#/server');
    const folder = path.join(wizardParent, 'Wizard Made');
    assert.equal(await core('get_saved_server_folder'), folder);
    assert.equal(await core('get_server_ram_mb', { folder }), 512);
    const properties = readFileSync(path.join(folder, 'server.properties'), 'utf8');
    assert.match(properties, /gamemode=survival\ndifficulty=normal\npvp=true\nhardcore=false/);
    writeFileSync(path.join(folder, 'server.properties'), `${properties}server-port=${await freePort()}\n`);

    const status = page.getByRole('region', { name: 'Status' });
    await status.getByText('Wizard Made', { exact: true }).waitFor();
    await page.locator('.titlebar').getByRole('button', { name: 'Start', exact: true }).click();
    await status.getByText('RUNNING', { exact: true }).waitFor();
    await waitUntil('the server to be ready', async () =>
      (await core('get_console_capture', { folder })).some((l) => /Done \([^)]*\)! For help/.test(l)), SERVER_START_MS);
    await core('stop_server', { folder });
    await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test('a creation that fails in the wizard ends its progress line and says why beside its button', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    const create = await fillWizard(page, host.pageUrl('#/wizard'), { platform: /^Paper/, version: '1.20.4', name: 'Never Made' });
    // The failure comes late, as on a busy machine, when the view has been scrolled elsewhere.
    let release;
    holdGoneJar = new Promise((resolve) => (release = resolve));
    const asked = requests.length;
    try {
      await create.click();
      await waitUntil('the download', async () => requests.slice(asked).includes('/jars/gone.jar'));
      const progress = page.getByRole('dialog');
      if (await progress.count()) await progress.getByRole('button', { name: 'Cancel' }).click();
      await page.evaluate(() => {
        for (const el of document.querySelectorAll('*')) if (el.scrollTop > 0) el.scrollTop = 0;
        window.scrollTo(0, 0);
      });
      const away = await create.boundingBox();
      assert.ok(away && away.y > 600, `the button is out of sight before the failure: ${JSON.stringify(away)}`);
    } finally {
      holdGoneJar = null;
      release();
    }

    const footer = page.locator('.wiz-footer').filter({ has: create });
    await footer.getByRole('alert').filter({ hasText: /^Download failed with status 404/ }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    // Brought in sight beside the button that was clicked, wherever the view was scrolled meanwhile.
    await waitUntil('the failure in sight', async () => {
      const box = await footer.getByRole('alert').boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= 600;
    });
    // The download's progress line (its label, then a percentage or "this can take a minute") is gone.
    assert.deepEqual(await footer.locator('p').allTextContents(), [await footer.getByRole('alert').textContent()]);
    assert.equal(await page.getByText(/Download failed with status 404/).count(), 1);
    assert.equal(existsSync(path.join(wizardParent, 'Never Made')), false);
    await screenshot(page, 'wizard-create-failed.png', { fullPage: true });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test('a jar served without end stops at its cap, and the wizard says why and leaves nothing behind', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    const create = await fillWizard(page, host.pageUrl('#/wizard'), { platform: /^Paper/, version: '1.20', name: 'Endless' });
    await create.click();
    const footer = page.locator('.wiz-footer').filter({ has: create });
    await footer.getByRole('alert').filter({ hasText: /^Download failed: Response is larger than 268435456 bytes$/ }).waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.equal(existsSync(path.join(wizardParent, 'Endless')), false);
    await screenshot(page, 'wizard-endless-jar.png', { fullPage: true });
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
