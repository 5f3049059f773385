// The World & Files page against the test host: server.properties edited in the Settings tab and
// put back from its history, and a ZIP copied into a sub-folder (shown first) and unpacked in the
// Files tab.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { TEST_MS, collectProblems, fakeServerSuite, noteShown, pageUrl, screenshot, skipWithoutJar, waitUntil } from './support.mjs';

const suite = fakeServerSuite({ prefix: 'kw-e2e-world-', name: 'Worldly', properties: 'motd=Before\npvp=true\n', fakeProperties: '', ramMb: 256 });

/** Answers the system's file dialog with `answer`, as a user picking it would. */
const pickWith = (page, answer) =>
  page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(answer) }),
  );

describe('world and files', { skip: skipWithoutJar }, () => {
  test('server.properties is edited in the Settings tab and reverted from its history', { timeout: TEST_MS }, async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = collectProblems(page);
    const file = path.join(suite.folder, 'server.properties');
    await page.goto(pageUrl('#/world?tab=settings'));
    const motd = page.getByLabel('Server description (shown in the multiplayer list)');
    await motd.waitFor();
    assert.equal(await motd.inputValue(), 'Before');
    await motd.fill('After');
    await page.getByRole('checkbox', { name: 'PvP' }).uncheck();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText('Saved.', { exact: true }).waitFor();
    assert.match(readFileSync(file, 'utf8'), /motd=After\npvp=false/);

    await page.getByRole('button', { name: 'View history' }).click();
    await page.getByRole('button', { name: 'View diff' }).first().click();
    await page.locator('.config-diff__line--del').first().waitFor();
    await screenshot(page, 'world-settings.png', { fullPage: true });
    await page.getByRole('button', { name: 'Revert to this' }).first().click();
    await page.waitForFunction(() => document.querySelector('input[value="Before"]') !== null);
    assert.match(readFileSync(file, 'utf8'), /motd=Before\npvp=true/);
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a ZIP is copied into a new folder and unpacked in the Files tab', { timeout: TEST_MS }, async () => {
    const page = await suite.browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = collectProblems(page);
    const staging = path.join(suite.root, 'staging');
    mkdirSync(path.join(staging, 'pack'), { recursive: true });
    writeFileSync(path.join(staging, 'pack', 'hello.txt'), 'hello\n');
    const zip = path.join(suite.root, 'maps.zip');
    execFileSync('jar', ['-J-XX:-UsePerfData', '--create', '--no-manifest', '--file', zip, '-C', staging, 'pack']);
    await pickWith(page, [zip]);

    await page.clock.install();
    await page.goto(pageUrl('#/world?tab=files'));
    await page.getByPlaceholder('New folder name').fill('scripts');
    await page.getByRole('button', { name: 'Create Folder' }).click();
    await page.getByRole('combobox', { name: 'Folder' }).waitFor();
    await page.waitForFunction(() => (document.querySelector('select[aria-label="Folder"]') || {}).value === 'scripts');
    writeFileSync(path.join(suite.folder, 'scripts', 'a-notes.txt'), 'notes\n');
    await page.getByRole('button', { name: 'Select Files' }).click();
    const row = page.getByRole('listitem').filter({ hasText: 'maps.zip' });
    await row.waitFor();
    // The added file comes first, before a file the folder listing puts ahead of it.
    const names = () => page.locator('.folder-files > li .folder-file-name').allTextContents();
    await waitUntil('both files listed', async () => (await names()).length === 2);
    assert.deepEqual(await names(), ['maps.zip', 'a-notes.txt']);
    await row.getByRole('button', { name: 'Extract' }).click();
    // The archive unpacks into a folder named after it (the list shows files only).
    const unpacked = path.join(suite.folder, 'scripts', 'maps', 'pack', 'hello.txt');
    await waitUntil('the archive unpacked', async () => existsSync(unpacked));
    assert.equal(readFileSync(unpacked, 'utf8'), 'hello\n');
    await row.getByRole('button', { name: 'Extract' }).waitFor();
    await screenshot(page, 'world-files.png', { fullPage: true });

    await row.getByRole('button', { name: 'Remove maps.zip' }).click();
    await page.getByText('Undo deletion of 1 file?').waitFor();
    // The bar's 10 s, passed on the page's clock at once.
    await page.clock.runFor(10_000);
    await page.getByText('Undo deletion of 1 file?').waitFor({ state: 'detached' });
    await waitUntil('the archive removed', async () => !existsSync(path.join(suite.folder, 'scripts', 'maps.zip')));
    assert.deepEqual(problems, []);
    await page.close();
  });

  test('a folder of more files than one listing holds says how many more', { timeout: TEST_MS }, async () => {
    const many = path.join(suite.folder, 'many');
    mkdirSync(many, { recursive: true });
    for (let i = 0; i < 5003; i += 1) writeFileSync(path.join(many, `file-${String(i).padStart(5, '0')}.dat`), '');
    const page = await suite.browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    await page.goto(pageUrl('#/world?tab=files'));
    await page.getByRole('combobox', { name: 'Folder' }).selectOption('many');
    await page.getByText('and 3 more files, not listed here').waitFor();
    assert.equal(await page.locator('.folder-files > li').count(), 5000);
    await page.getByText('5000 files found · 0 B total · 3 more not listed').scrollIntoViewIfNeeded();
    await screenshot(page, 'world-files-many-top.png');
    await page.getByText('and 3 more files, not listed here').scrollIntoViewIfNeeded();
    await screenshot(page, 'world-files-many.png');
    assert.deepEqual(problems, []);
    await page.close();
  });
});

describe('appearance, live map and plugin configurations', { skip: skipWithoutJar }, () => {
  test('the Appearance and Live Map tabs and the Configs tab show the server', { timeout: TEST_MS }, async () => {
    mkdirSync(path.join(suite.folder, 'plugins', 'Essentials'), { recursive: true });
    writeFileSync(path.join(suite.folder, 'plugins', 'Essentials', 'config.yml'), 'ops-name-color: c\n');
    const page = await suite.browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = collectProblems(page);

    await page.goto(pageUrl('#/world?tab=appearance'));
    const motd = page.getByRole('textbox');
    await page.waitForFunction(() => document.querySelector('textarea')?.value === 'Before');
    await motd.fill('&a&lWelcome &rhome');
    const saved = await noteShown(page, 'Saved.');
    await page.getByText('Preview:').click();
    await waitUntil('"Saved." shown', saved);
    assert.match(readFileSync(path.join(suite.folder, 'server.properties'), 'utf8'), /motd=\u00a7a\u00a7lWelcome \u00a7rhome/);
    await screenshot(page, 'world-appearance.png', { fullPage: true });

    await page.goto(pageUrl('#/world?tab=livemap'));
    await page.getByText('No Dynmap or BlueMap installation found for this server.').waitFor();
    await screenshot(page, 'world-livemap.png');

    await page.goto(pageUrl('#/content'));
    await page.getByRole('tab', { name: 'Configs', exact: true }).click();
    await page.getByRole('button', { name: 'Edit' }).click();
    const editor = page.getByLabel('Essentials/config.yml');
    await page.waitForFunction(() => document.querySelector('textarea')?.value === 'ops-name-color: c\n');
    await editor.fill('ops-name-color: a\n');
    const savedFile = await noteShown(page, 'Saved.');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await waitUntil('"Saved." shown', savedFile);
    assert.equal(readFileSync(path.join(suite.folder, 'plugins', 'Essentials', 'config.yml'), 'utf8'), 'ops-name-color: a\n');
    await page.getByRole('button', { name: 'View history' }).click();
    await page.getByRole('button', { name: 'View diff' }).waitFor();
    await screenshot(page, 'content-configs.png', { fullPage: true });
    assert.deepEqual(problems, []);
    await page.close();
  });
});
