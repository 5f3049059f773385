// Recipes carry their mods, through a test host of its own whose Modrinth is a stand-in on
// loopback: a Fabric server's jars name their projects in each of the three ways a jar can (or in
// none), the recipe lists them, and applying it to a new server installs the fitting version of
// each, with one line for a project that has none.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TEST_MS, listen, startHost } from './support.mjs';

const work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-recipes-'));
let modrinth;
let modrinthUrl;
let host;
const asked = [];

/** Writes a jar (a ZIP archive) at `file` holding `entries` ({ name: text }), made with Python's zipfile. */
function jar(file, entries) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('python3', [
    '-c',
    'import json, sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n  for name, text in json.loads(sys.argv[2]).items(): z.writestr(name, text)',
    file,
    JSON.stringify(entries),
  ]);
  return readFileSync(file);
}

// The files Modrinth serves, and each project's versions: one fits Fabric 1.20.1, one fits only
// Forge, one fits only another game version.
const served = {};
const projects = {};
function project(id, versions) {
  projects[id] = versions.map(([loaders, gameVersions, filename], i) => {
    served[filename] ??= jar(path.join(work, 'served', filename), { 'fabric.mod.json': JSON.stringify({ id: filename }) });
    const bytes = served[filename];
    return {
      id: `${id}-v${i}`,
      name: `${id} ${i}`,
      version_number: `${i}.0`,
      loaders,
      game_versions: gameVersions,
      files: [
        {
          url: `${modrinthUrl}/files/${filename}`,
          filename,
          primary: true,
          size: bytes.length,
          hashes: { sha1: createHash('sha1').update(bytes).digest('hex'), sha512: createHash('sha512').update(bytes).digest('hex') },
        },
      ],
    };
  });
}

before(async () => {
  modrinth = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    asked.push(url.pathname);
    const file = url.pathname.startsWith('/files/') && served[url.pathname.slice(7)];
    if (file) {
      res.writeHead(200, { 'Content-Type': 'application/java-archive' });
      return res.end(file);
    }
    const versions = url.pathname.match(/^\/v2\/project\/([^/]+)\/version$/);
    const body = versions && projects[versions[1]];
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(body ?? { error: 'not_found' }));
  });
  modrinthUrl = `http://127.0.0.1:${await listen(modrinth)}`;
  project('AANobbMI', [
    [['forge'], ['1.20.1'], 'sodium-forge.jar'],
    [['fabric', 'quilt'], ['1.20', '1.20.1'], 'sodium-fabric.jar'],
  ]);
  project('P7dR8mSH', [[['fabric'], ['1.20.1'], 'fabric-api.jar']]);
  project('forgeonly', [[['forge'], ['1.20.1'], 'forge-only.jar']]);
  project('lp-plugin', [[['paper', 'fabric'], ['1.20.1'], 'luckperms.jar']]);
  host = await startHost({ endpoints: { modrinth: modrinthUrl }, args: ['--allow-loopback-targets'] });
});

after(async () => {
  await host?.stop();
  modrinth?.close();
  rmSync(work, { recursive: true, force: true });
});

test('a recipe lists the Modrinth projects its jars name and installs their fitting versions', { timeout: TEST_MS }, async () => {
  const folder = path.join(work, 'fabric-server');
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'fabric-1.20.1.jar'), '');
  jar(path.join(folder, 'plugins', 'lp.jar'), { 'META-INF/MANIFEST.MF': 'Manifest-Version: 1.0\r\nModrinth-Project-Id: lp-plugin\r\n' });
  jar(path.join(folder, 'mods', 'sodium.jar'), { 'META-INF/MANIFEST.MF': 'Manifest-Version: 1.0\nModrinth-Project-Id: AANobbMI\n' });
  jar(path.join(folder, 'mods', 'fabric-api.jar'), { 'fabric.mod.json': JSON.stringify({ id: 'fabric-api', modrinth: { projectId: 'P7dR8mSH' } }) });
  jar(path.join(folder, 'mods', 'forgeonly.jar'), { 'META-INF/mods.toml': '[[mods]]\nmodId="forgeonly"\nmodrinthProjectId = "forgeonly"\n' });
  jar(path.join(folder, 'mods', 'anonymous.jar'), { 'fabric.mod.json': JSON.stringify({ id: 'anonymous' }) });

  const recipe = await host.core('build_recipe', { folder, name: 'Modded' });
  assert.deepEqual([recipe.platform, recipe.mc_version], ['fabric', '1.20.1']);
  // The mods folder first, in its listing order, then the plugins folder.
  assert.deepEqual(recipe.mods.map((m) => m.project_type), ['mod', 'mod', 'mod', 'plugin']);
  assert.deepEqual(recipe.mods.slice(0, 3).map((m) => m.project_id).sort(), ['AANobbMI', 'P7dR8mSH', 'forgeonly']);
  assert.equal(recipe.mods[3].project_id, 'lp-plugin');

  const target = path.join(work, 'new-server');
  mkdirSync(target);
  writeFileSync(path.join(target, 'fabric-1.20.1.jar'), '');
  const failures = await host.core('apply_recipe_to_new_server', { recipe, folder: target });
  assert.deepEqual(failures, ['forgeonly: No version of this mod supports 1.20.1 on fabric.']);
  assert.deepEqual(readdirSync(path.join(target, 'mods')).sort(), ['fabric-api.jar', 'sodium-fabric.jar']);
  assert.deepEqual(readFileSync(path.join(target, 'mods', 'sodium-fabric.jar')), served['sodium-fabric.jar']);
  assert.deepEqual(readdirSync(path.join(target, 'plugins')), ['luckperms.jar']);
  assert.ok(!asked.includes('/files/sodium-forge.jar'), 'a version for another loader was downloaded');
});
