// The server list and the server's own settings against the real core: two server folders in a
// temporary folder are registered, then forgotten, renamed and deleted through the page, and the
// folders on disk are checked after each step. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, core, launchBrowser, noteShown, pageUrl, screenshot, waitUntil } from './support.mjs';

let browser;
let context;
let page;
let problems;
let root;

function serverFolder(name) {
  const folder = path.join(root, name);
  mkdirSync(folder);
  writeFileSync(path.join(folder, 'paper-1.21.4-196.jar'), '');
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  return folder;
}

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-servers-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  // Leave the host's settings as they were found, whatever happened above.
  for (const folder of await core('get_known_servers').catch(() => [])) {
    if (folder.startsWith(root)) await core('remove_known_server', { folder }).catch(() => {});
  }
  await core('set_saved_server_folder', { folder: '' }).catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  problems = collectProblems(page);
});

afterEach(async () => {
  await context?.close();
  assert.deepEqual(problems, []);
});

const open = (fragment) => page.goto(pageUrl(fragment));
const waitForHash = (hash) => page.waitForFunction((h) => window.location.hash === h, hash);
const shot = (name) => screenshot(page, name);
const card = (name) => page.getByRole('article', { name, exact: true });
const dialog = () => page.getByRole('dialog');

describe('servers', () => {
  test('the server list forgets a server, and its settings rename and delete one', { timeout: TEST_MS }, async () => {
    const alpha = serverFolder('alpha');
    const beta = serverFolder('beta');
    await core('set_saved_server_folder', { folder: alpha });
    await core('set_saved_server_folder', { folder: beta });
    await core('set_saved_server_folder', { folder: '' });

    await open('#/all-servers');
    await page.getByRole('heading', { level: 1, name: 'Servers' }).waitFor();
    await card('beta').waitFor();
    assert.deepEqual(await page.getByRole('article').evaluateAll((as) => as.map((a) => a.getAttribute('aria-label'))), ['alpha', 'beta']);
    assert.equal(await card('alpha').getByText('Paper 1.21.4').count(), 1);
    assert.equal(await card('alpha').getByText(alpha, { exact: true }).count(), 1);
    await shot('e2e-servers-list.png');

    // Forget: the folder stays on disk.
    await page.getByRole('button', { name: 'More actions for alpha' }).click();
    await page.getByRole('menuitem', { name: 'Forget Server' }).click();
    assert.equal(await dialog().getByRole('heading').textContent(), 'Forget Server');
    assert.match(
      await dialog().textContent(),
      /Unlink alpha from Kettleway\? This won't delete any files\. The server folder stays on disk exactly as it is\./,
    );
    await dialog().screenshot({ path: path.join(ARTIFACTS, 'e2e-servers-forget.png') });
    await dialog().getByRole('button', { name: 'Forget Server' }).click();
    await dialog().waitFor({ state: 'detached' });
    await card('alpha').waitFor({ state: 'detached' });
    assert.ok(existsSync(alpha));
    assert.deepEqual(await core('get_known_servers'), [beta]);

    // Open beta, then its settings.
    await card('beta').getByRole('button', { name: 'Dashboard' }).click();
    await waitForHash('#/server');
    assert.equal(await core('get_saved_server_folder'), beta);
    await page.getByRole('link', { name: 'Settings' }).click();
    await page.getByRole('tab', { name: 'Server' }).click();
    const field = page.getByRole('textbox', { name: 'Server folder name' });
    assert.equal(await field.inputValue(), 'beta');

    // A rename onto the forgotten folder's name is refused by the core.
    await field.fill('alpha');
    await page.getByRole('button', { name: 'Rename' }).click();
    await page.getByText('A folder named "alpha" already exists there.').waitFor();
    assert.ok(existsSync(beta));

    const renamed = path.join(root, 'Survival World');
    await field.fill('  Survival World  ');
    const saidRenamed = await noteShown(page, 'Renamed.');
    await page.getByRole('button', { name: 'Rename' }).click();
    await waitUntil('"Renamed." shown', saidRenamed);
    assert.equal(await page.locator('[role="tab"][aria-selected="true"]').textContent(), 'Server');
    assert.equal(await field.inputValue(), 'Survival World');
    assert.ok(!existsSync(beta));
    assert.ok(existsSync(path.join(renamed, 'paper-1.21.4-196.jar')));
    assert.deepEqual(await core('get_known_servers'), [renamed]);
    assert.equal(await core('get_saved_server_folder'), renamed);
    await shot('e2e-settings-server.png');

    // Delete: only the exact word opens the way.
    await page.getByRole('button', { name: 'Delete Server' }).click();
    assert.equal(await dialog().getByRole('heading').textContent(), 'Delete server?');
    assert.equal(
      await dialog().getByText(/^This will permanently delete/).textContent(),
      `This will permanently delete ${renamed} and everything inside it, including the world, mods, backups, and all other server files. This cannot be undone.`,
    );
    const confirm = dialog().getByRole('button', { name: 'Delete Permanently' });
    const typed = dialog().getByPlaceholder('Delete');
    assert.ok(await confirm.isDisabled());
    await typed.fill('delete');
    assert.ok(await confirm.isDisabled());
    await typed.fill('Delete');
    assert.ok(await confirm.isEnabled());
    await shot('e2e-servers-delete.png');
    await confirm.click();
    await waitForHash('#/all-servers');
    await page.getByText('No servers are here! Want to create one?').waitFor();
    assert.ok(!existsSync(renamed));
    assert.deepEqual(await core('get_known_servers'), []);
    assert.equal(await core('get_saved_server_folder'), null);
    await shot('e2e-servers-empty.png');
  });

  test('the Advanced settings lead to the game selection, which opens the server list', { timeout: TEST_MS }, async () => {
    await open('#/settings');
    await page.getByRole('tab', { name: 'Advanced' }).click();
    await page.getByText('Kettleway is currently managing Minecraft servers.').waitFor();
    await shot('e2e-settings-advanced.png');
    await page.getByRole('button', { name: 'Switch game…' }).click();
    await waitForHash('#/select-game');
    await page.getByRole('heading', { level: 1, name: 'Select a Game' }).waitFor();
    await shot('e2e-select-game.png');
    await page.getByRole('button', { name: /^Minecraft/ }).click();
    await waitForHash('#/all-servers');
    assert.equal(await core('get_active_game'), 'minecraft');
    assert.equal(await core('get_saved_server_folder'), null);
  });

  test("a card's start that fails says why on that card, in the window's first size", { timeout: TEST_MS }, async () => {
    await page.setViewportSize({ width: 800, height: 600 });
    const gamma = path.join(root, 'gamma');
    mkdirSync(gamma);
    writeFileSync(path.join(gamma, 'eula.txt'), 'eula=true\n');
    writeFileSync(path.join(gamma, 'server.properties'), 'server-port=25990\n');
    await core('set_saved_server_folder', { folder: gamma });
    await core('set_saved_server_folder', { folder: '' });

    await open('#/all-servers');
    await card('gamma').getByRole('button', { name: 'Start', exact: true }).click();
    const alert = card('gamma').locator('.server-failure');
    await alert.waitFor();
    assert.match(await alert.textContent(), /No \.jar file found/);
    await alert.scrollIntoViewIfNeeded();
    await shot('e2e-servers-card-start-failed.png');
    assert.equal(await card('gamma').getByRole('button', { name: 'Start', exact: true }).isEnabled(), true);
    await core('remove_known_server', { folder: gamma });
  });
});
