// Mods and plugins against the real core and a stand-in Modrinth on 127.0.0.1: a plugin found and
// installed through the Marketplace, detected by the update check, updated through the Updates
// view; a hostile project description that must not run. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, launchBrowser, screenshot, startHost } from './support.mjs';

let root;
let modrinth;
let host;
let browser;
const requests = [];

/** A jar that declares its Modrinth project, made with Python's zipfile. */
function jar(version) {
  const file = path.join(root, `jar-${version}.jar`);
  execFileSync('python3', [
    '-c',
    'import sys, zipfile\nwith zipfile.ZipFile(sys.argv[1], "w") as z:\n  z.writestr("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\\nModrinth-Project-Id: essx\\n")\n  z.writestr("plugin.yml", "name: EssentialsX\\nversion: " + sys.argv[2] + "\\n")',
    file,
    version,
  ]);
  return readFileSync(file);
}

const HOSTILE = [
  '# EssentialsX',
  'The essential plugin. [Docs](https://essentialsx.example/docs)',
  '<script>window.__pwned = "script"</script>',
  '<img src="x" onerror="window.__pwned = \'img\'">',
  '[Click me](javascript:window.__pwned="link")',
].join('\n\n');

function startModrinth() {
  const files = { 'essx-1.0.jar': jar('1.0'), 'essx-2.0.jar': jar('2.0') };
  const listed = (name, primary = true) => ({
    url: `${modrinth.url}/files/${name}`,
    filename: name,
    primary,
    size: files[name].length,
    hashes: { sha1: createHash('sha1').update(files[name]).digest('hex'), sha512: createHash('sha512').update(files[name]).digest('hex') },
  });
  const version = (id, number, days) => ({
    id,
    name: `EssentialsX ${number}`,
    version_number: number,
    game_versions: ['1.20.1'],
    loaders: ['paper', 'spigot'],
    downloads: 1000 * days,
    date_published: new Date(Date.UTC(2024, 0, days)).toISOString(),
    files: [listed(`essx-${number}.jar`)],
  });
  const hit = (id, title, serverSide = 'required') => ({
    project_id: id,
    slug: id,
    title,
    description: `${title} for your server`,
    icon_url: null,
    downloads: 123456,
    categories: ['paper', 'utility'],
    versions: ['1.20', '1.20.1'],
    client_side: 'unsupported',
    server_side: serverSide,
  });
  const routes = {
    '/v2/search': () => ({ hits: [hit('essx', 'EssentialsX'), hit('clientonly', 'Client Only', 'unsupported'), hit('luck', 'LuckPerms')] }),
    '/v2/project/essx': () => ({ title: 'EssentialsX', body: HOSTILE, gallery: [] }),
    '/v2/project/essx/dependencies': () => ({ projects: [] }),
    '/v2/project/essx/version': () => [version('v2', '2.0', 20), version('v1', '1.0', 10)],
    '/v2/version/v1': () => version('v1', '1.0', 10),
  };
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    requests.push({ target: req.url, userAgent: req.headers['user-agent'] });
    if (url.pathname.startsWith('/files/') && files[url.pathname.slice(7)]) {
      res.writeHead(200, { 'Content-Type': 'application/java-archive' });
      return res.end(files[url.pathname.slice(7)]);
    }
    const route = routes[url.pathname];
    res.writeHead(route ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(route ? route() : { error: 'not_found' }));
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve({ server, url: `http://127.0.0.1:${server.address().port}` })),
  );
}

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-mods-'));
  modrinth = await startModrinth();
  host = await startHost({ endpoints: { modrinth: modrinth.url }, args: ['--allow-loopback-targets'] });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  modrinth?.server.close();
  rmSync(root, { recursive: true, force: true });
});

describe('mods and plugins', () => {
  test('a plugin is found, installed, detected and updated through the page', { timeout: TEST_MS }, async () => {
    const folder = path.join(root, 'paper-server');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'paper.jar'), '');
    await host.core('set_saved_server_folder', { folder });
    await host.core('set_manual_mc_version', { folder, version: '1.20.1' });

    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    const page = await context.newPage();
    const problems = collectProblems(page);
    await page.goto(host.pageUrl('#/content'));
    await page.getByRole('tab', { name: 'Plugins', exact: true }).click();
    await page.getByRole('button', { name: 'Browse Modrinth' }).click();
    const browserDialog = page.getByRole('dialog');
    await browserDialog.getByText('Automatically filtering for Paper 1.20.1.').waitFor();
    // Trending leaves out what a server cannot run.
    const trending = browserDialog.getByRole('region', { name: 'Trending' });
    await trending.getByRole('button', { name: 'EssentialsX' }).waitFor();
    assert.equal(await trending.getByRole('button', { name: 'Client Only' }).count(), 0);

    await browserDialog.getByPlaceholder('Search...').fill('essentials x');
    await browserDialog.getByRole('button', { name: 'Search', exact: true }).click();
    await browserDialog.getByRole('button', { name: 'LuckPerms' }).waitFor();
    await screenshot(page, 'marketplace-browser.png');
    const search = requests.find((r) => r.target.includes('query=essentials+x'));
    assert.ok(search, 'the search reached Modrinth form-encoded');
    assert.match(search.target, /facets=%5B%5B%22project_type%3Aplugin%22%5D%2C%5B%22categories%3Apaper%22%5D%2C%5B%22versions%3A1\.20\.1%22%5D%5D/);

    // The description renders, and nothing in it runs.
    await browserDialog.getByRole('button', { name: 'EssentialsX' }).click();
    const details = page.getByRole('dialog').last();
    await details.getByRole('heading', { name: 'EssentialsX', level: 1 }).waitFor();
    await details.getByRole('link', { name: 'Click me' }).count().then((n) => assert.equal(n, 0));
    await details.getByText('Click me').click();
    assert.equal(await page.evaluate(() => window.__pwned), undefined);
    assert.equal(await details.locator('script, img[onerror]').count(), 0);
    await screenshot(page, 'marketplace-details.png');

    // The older version, chosen in the versions panel.
    await details.getByRole('button', { name: 'View Versions' }).click();
    const panel = page.getByRole('complementary', { name: 'Versions for EssentialsX' });
    await panel.evaluate((el) => Promise.all(el.getAnimations().map((a) => a.finished)));
    await screenshot(page, 'marketplace-versions.png');
    const row = panel.getByRole('listitem').filter({ hasText: 'EssentialsX 1.0' });
    await row.getByRole('button', { name: 'Install' }).click();
    await row.getByRole('button', { name: 'Done!' }).waitFor();
    assert.deepEqual(readdirSync(path.join(folder, 'plugins')), ['essx-1.0.jar']);

    // The update check finds it by its declared id and offers 2.0.
    const checked = await host.core('check_plugin_updates', { folder, gameVersion: '1.20.1', loader: 'Paper' });
    assert.deepEqual(
      checked.map((r) => [r.filename, r.project_id, r.latest_version, r.update_available, r.match_confidence]),
      [['essx-1.0.jar', 'essx', '2.0', true, 'exact']],
    );

    await page.reload();
    await page.getByRole('tab', { name: 'Plugins', exact: true }).click();
    await page.getByText('Kettleway can automatically scan your mods/plugins for updates once a week.').waitFor();
    await screenshot(page, 'marketplace-tab.png');
    await page.getByRole('tab', { name: 'Updates', exact: true }).click();
    await page.getByRole('button', { name: 'Check for Updates' }).click();
    await page.getByText('1 update available').waitFor();
    await screenshot(page, 'updates-view.png');
    await page.getByRole('button', { name: 'Update', exact: true }).click();
    await page.getByText('0 updates available').waitFor();
    assert.deepEqual(readdirSync(path.join(folder, 'plugins')), ['essx-2.0.jar']);
    assert.ok(existsSync(path.join(folder, '.kettleway-backup', 'essx-1.0.jar')));
    assert.ok(requests.some((r) => r.userAgent === 'Kettleway/0.1 (support@kettleway.app)'));
    await screenshot(page, 'updates-view-after.png');

    await context.close();
    assert.deepEqual(problems, []);
  });
});
