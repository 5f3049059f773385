// Whole-number fields in Chromium against the core: what is typed key by key is kept only when the
// person is done with the field and only when it passes. "1.5" in "Keep at most" is not saved as 1
// (a backup after it prunes nothing), Ctrl+A then "abc" is not saved as "no limit", and the
// restart interval keeps its hours through "1.5".
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { TEST_MS, collectProblems, core, dropFakeServerFolder, fakeServerFolder, lendBrowser, pageUrl, screenshot, skipWithoutJar, waitUntil } from './support.mjs';

let root;
let folder;

before(async () => {
  if (skipWithoutJar) return;
  ({ root, folder } = await fakeServerFolder({ prefix: 'kw-e2e-numbers-', name: 'Numbers', fakeProperties: '', ramMb: 256 }));
});
after(() => dropFakeServerFolder(root, folder));

test('text that is no whole number is never saved, typed key by key or over a selection', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  mkdirSync(path.join(folder, 'world'));
  writeFileSync(path.join(folder, 'world', 'level.dat'), 'a world');
  assert.equal(await core('set_backup_settings', { folder, enabled: false, intervalHours: 12, maxBackups: 5 }), null);
  for (let i = 0; i < 3; i++) await core('create_backup', { folder });
  assert.equal((await core('list_backups', { folder })).length, 3);
  assert.equal(await core('set_restart_settings', { folder, enabled: true, intervalHours: 24 }), null);
  const settings = () => core('get_backup_settings', { folder });

  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    await page.goto(pageUrl('#/backups'));
    const existing = page.getByRole('region', { name: 'Existing Backups' });
    const rows = existing.getByRole('listitem');
    await page.waitForFunction(() => document.querySelectorAll('.backups-row').length === 3);

    const keep = page.getByLabel('Backups to keep');
    await keep.click();
    await page.keyboard.press('Control+A');
    await keep.pressSequentially('1.5');
    await page.getByRole('button', { name: 'Back Up Now' }).click();
    await page.getByText('Backup created.').waitFor();
    await existing.getByRole('alert').filter({ hasText: 'Not saved: enter a whole number.' }).waitFor();
    assert.equal(await keep.inputValue(), '5');
    await page.waitForFunction(() => document.querySelectorAll('.backups-row').length === 4);
    assert.equal((await core('list_backups', { folder })).length, 4);
    assert.equal((await settings()).max_backups, 5);
    await keep.scrollIntoViewIfNeeded();
    await screenshot(page, 'number-fields-keep-refused.png');

    await keep.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('abc');
    assert.equal(await keep.inputValue(), 'abc');
    await page.keyboard.press('Enter');
    await existing.getByRole('alert').filter({ hasText: 'Not saved: enter a whole number.' }).waitFor();
    await page.keyboard.press('Tab');
    assert.equal(await keep.inputValue(), '5');
    assert.equal((await settings()).max_backups, 5);

    // A whole number is saved once the field is left.
    await keep.click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('4');
    assert.equal((await settings()).max_backups, 5);
    await page.keyboard.press('Tab');
    // The field was already marked valid once the refused text was put back: the save is awaited itself.
    await waitUntil('the whole number saved', async () => (await settings()).max_backups === 4);
    assert.equal(await page.getByLabel('Backups to keep').getAttribute('aria-invalid'), 'false');
    assert.equal(await rows.count(), 4);

    await page.goto(pageUrl('#/server?tab=automations'));
    const hours = page.getByLabel('Restart interval in hours');
    await page.waitForFunction(() => document.querySelector('[aria-label="Restart interval in hours"]')?.value === '24');
    await hours.click();
    await page.keyboard.press('Control+A');
    await hours.pressSequentially('1.5');
    await page.keyboard.press('Tab');
    await page.getByText('Not saved: enter a whole number.').waitFor();
    assert.equal(await hours.inputValue(), '24');
    assert.equal((await core('get_restart_settings', { folder })).interval_hours, 24);
    await screenshot(page, 'number-fields-restart-refused.png');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});
