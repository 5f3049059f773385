// Adding servers through the Servers view against the real core: an existing folder adopted after
// its scan, then cloned into another folder without its world. The system's folder picker answers
// with the test's folders. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, core, launchBrowser, pageUrl, screenshot } from './support.mjs';

let browser;
let root;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-add-'));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const f of [path.join(root, 'Old Paper'), path.join(root, 'copies', 'Old Paper Copy')]) await core('remove_known_server', { folder: f }).catch(() => {});
  await core('set_saved_server_folder', { folder: '' }).catch(() => {});
  rmSync(root, { recursive: true, force: true });
});

test('an existing folder is adopted, then cloned without its world', { timeout: TEST_MS }, async () => {
  const folder = path.join(root, 'Old Paper');
  mkdirSync(path.join(folder, 'world'), { recursive: true });
  writeFileSync(path.join(folder, 'paper-1.20.4-496.jar'), '');
  writeFileSync(path.join(folder, 'server.properties'), 'server-port=25600\n');
  const copies = path.join(root, 'copies');
  mkdirSync(copies);

  const page = await browser.newPage({ viewport: { width: 1280, height: 860 } });
  const problems = collectProblems(page);
  let picked = folder;
  await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picked) }),
  );

  await page.goto(pageUrl('#/all-servers'));
  await page.getByRole('button', { name: 'New Server' }).first().click();
  await page.getByRole('dialog').getByRole('button', { name: 'Add a server I already have' }).click();
  const dialog = page.getByRole('dialog');
  await dialog.getByLabel('Minecraft version').waitFor();
  assert.equal(await dialog.getByLabel('Platform').inputValue(), 'paper');
  assert.equal(await dialog.getByLabel('Minecraft version').inputValue(), '1.20.4');
  await dialog.getByRole('checkbox').check();
  await screenshot(page, 'servers-import.png');
  await dialog.getByRole('button', { name: 'Add Server' }).click();
  await page.waitForFunction(() => window.location.hash === '#/server');
  assert.equal(readFileSync(path.join(folder, 'eula.txt'), 'utf8'), 'eula=true\n');
  assert.equal(await core('get_saved_server_folder'), folder);

  picked = copies;
  await page.goto(pageUrl('#/all-servers'));
  await page.getByRole('article', { name: 'Old Paper' }).getByRole('button', { name: 'Clone' }).click();
  const clone = page.getByRole('dialog');
  assert.equal(await clone.getByLabel('New server name').inputValue(), 'Old Paper Copy');
  await clone.getByRole('button', { name: 'Choose Parent Folder' }).click();
  await clone.getByText(copies, { exact: true }).waitFor();
  await clone.getByLabel('Template (fresh world)').check();
  await screenshot(page, 'servers-clone.png');
  await clone.getByRole('button', { name: 'Clone Server' }).click();
  await page.waitForFunction(() => window.location.hash === '#/server');
  const copy = path.join(copies, 'Old Paper Copy');
  assert.equal(await core('get_saved_server_folder'), copy);
  assert.ok(!existsSync(path.join(copy, 'world')));
  assert.match(readFileSync(path.join(copy, 'server.properties'), 'utf8'), /server-port=25601/);
  await core('remove_known_server', { folder: copy }).catch(() => {});
  assert.deepEqual(problems, []);
  await page.close();
});
