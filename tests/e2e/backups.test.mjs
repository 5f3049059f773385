// Backups through the test host with the fake game server: back up a running server, stop it,
// restore the archive, start it again, and the server loads the restored world; in the view, a
// count to keep that cannot be saved says why beside its field, and a deletion confirmed is undone by
// Ctrl+Z from where it left the focus, though never behind an open dialog.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  SERVER_START_MS,
  TEST_MS,
  collectProblems,
  core,
  dropFakeServerFolder,
  fakeServerFolder,
  isolatedPage,
  lendBrowser,
  pageUrl,
  screenshot,
  skipWithoutJar,
  waitUntil,
} from './support.mjs';

let root;
let folder;

before(async () => {
  if (skipWithoutJar) return;
  ({ root, folder } = await fakeServerFolder({ prefix: 'kw-e2e-backups-', name: 'Backed Up', fakeProperties: '', ramMb: 256 }));
});
after(() => dropFakeServerFolder(root, folder));

const capture = () => core('get_console_capture', { folder });
const marker = (text) => writeFileSync(path.join(folder, 'world', 'marker.txt'), text);

test('a backup of a running server restores after a stop, and the server loads it', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  assert.equal(await core('start_server', { folder }), null);
  await waitUntil('the ready line', async () => (await capture()).some((l) => /Done \(/.test(l)), SERVER_START_MS);
  marker('before');

  const made = await core('create_backup', { folder });
  assert.match(made.filename, /^backup-\d+\.zip$/);
  assert.equal(made.secondary_copy_warning, null);
  assert.equal(made.cloud_upload_warning, null);
  const listed = await core('list_backups', { folder });
  assert.deepEqual(listed.map((b) => b.filename), [made.filename]);
  const info = await core('get_backup_info', { folder, filename: made.filename });
  assert.deepEqual(info.dimensions.map((d) => d.name), ['world']);

  marker('after');
  await assert.rejects(core('restore_backup', { folder, filename: made.filename }), /Stop the server before restoring a backup\./);
  assert.equal(readFileSync(path.join(folder, 'world', 'marker.txt'), 'utf8'), 'after');

  assert.equal(await core('stop_server', { folder }), null);
  await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
  assert.equal(await core('restore_backup', { folder, filename: made.filename }), null);
  assert.equal(readFileSync(path.join(folder, 'world', 'marker.txt'), 'utf8'), 'before');

  assert.equal(await core('start_server', { folder }), null);
  await waitUntil('the restored world marker', async () => (await capture()).some((l) => l.endsWith('World marker: before')), SERVER_START_MS);
  assert.equal(await core('stop_server', { folder }), null);
  await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
});

test('the Backups view backs up the stopped server and restores the backup over a changed world', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  marker('page before');
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
    const problems = collectProblems(page);
    await page.goto(pageUrl('#/backups'));
    const existing = page.getByRole('region', { name: 'Existing Backups' });
    const rows = existing.getByRole('listitem');
    await rows.first().waitFor();
    const before = await rows.count();

    // A count that cannot be kept is not saved, and the field says why beside it.
    const keep = page.getByLabel('Backups to keep');
    const kept = async () => (await core('get_backup_settings', { folder })).max_backups;
    await keep.fill('3');
    await keep.press('Enter');
    await waitUntil('the count kept', async () => (await kept()) === 3);
    await keep.fill('-2');
    await keep.press('Enter');
    const why = existing.getByRole('alert');
    await why.filter({ hasText: 'Not saved: keep 1 or more, or leave the field blank for no limit.' }).waitFor();
    assert.equal(await kept(), 3);
    await screenshot(page, 'backups-keep-not-saved.png');
    await keep.fill('');
    await keep.press('Enter');
    await why.waitFor({ state: 'detached' });
    await waitUntil('no limit kept', async () => (await kept()) === null);

    await page.getByRole('button', { name: 'Back Up Now' }).click();
    await page.getByText('Backup created.').waitFor();
    await waitUntil('the new backup in the list', async () => (await rows.count()) === before + 1);

    marker('page after');
    await rows.first().getByRole('button', { name: 'Browse' }).click();
    await page.getByRole('dialog').getByText('Total size').waitFor();
    await screenshot(page, 'backups-browse.png');
    await page.getByRole('dialog').getByRole('button', { name: 'Close' }).click();
    await screenshot(page, 'backups-view.png', { fullPage: true });
    await rows.first().getByRole('button', { name: 'Restore' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
    await page.getByText('Backup restored.').waitFor();
    assert.equal(readFileSync(path.join(folder, 'world', 'marker.txt'), 'utf8'), 'page before');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test('Ctrl+Z right after a confirmed deletion undoes it, for the only backup and the last of several, and not behind a dialog', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const list = () => core('list_backups', { folder });
  for (const b of await list()) await core('delete_backup', { folder, filename: b.filename });
  // Archives made in the same second are told apart by a number after it.
  const make = async (n) => {
    for (let i = 0; i < n; i++) await core('create_backup', { folder });
  };
  await make(1);
  const browser = await lendBrowser();
  try {
    const { page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const rows = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
    const bar = page.locator('.undo-bar.shown');
    const focusInField = () => page.evaluate(() => !!document.activeElement?.matches('input, textarea, select, [contenteditable="true"]'));
    const deleteConfirmed = async (row) => {
      await row.getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await bar.waitFor();
    };

    await page.goto(pageUrl('#/backups'));
    await rows.first().waitFor();
    await deleteConfirmed(rows.first());
    await rows.first().waitFor({ state: 'detached' });
    assert.equal(await focusInField(), false, 'the focus is not left in a text field');
    await screenshot(page, 'e2e-backups-undo-only-800.png');
    await page.keyboard.press('Control+z');
    await rows.first().waitFor();
    await bar.waitFor({ state: 'detached' });

    await make(2);
    await page.reload();
    await waitUntil('three backups listed', async () => (await rows.count()) === 3);
    await deleteConfirmed(rows.last());
    await waitUntil('two backups listed', async () => (await rows.count()) === 2);
    assert.equal(await focusInField(), false, 'the focus is not left in a text field');
    // Behind a dialog the key is the dialog's: nothing comes back.
    await rows.first().getByRole('button', { name: 'Delete' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    await page.keyboard.press('Control+z');
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    assert.equal(await rows.count(), 2, 'Ctrl+Z behind the dialog undid nothing');
    await page.keyboard.press('Control+z');
    await waitUntil('the last backup back', async () => (await rows.count()) === 3);
    await screenshot(page, 'e2e-backups-undo-last-800.png');
    assert.equal((await list()).length, 3);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
