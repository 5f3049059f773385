// Every action answers where it was taken, in a window of 800x600: dialogs keep the keyboard inside
// them and Escape closes them, the menus and the bell's popover; "Take snapshot" says which
// archive it made; "Backup restored." stands beside the archive restored, in sight; the AI key
// saves on Enter, and an empty one is refused beside its field and aloud. Screenshots go to
// test-artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, holdPageClock, inSight, isolatedPage, pageUrl, recordSaid, said, screenshot, skipWithoutJar, waitUntil } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({ prefix: 'kw-e2e-answers-', name: 'Answering', fakeProperties: '', ramMb: 256 });

/** The title of the dialog that holds the focus, or null when the focus is outside every dialog. */
const focusInDialog = (page) =>
  page.evaluate(() => {
    const dialog = document.activeElement?.closest('[role="dialog"]');
    return dialog ? (dialog.getAttribute('aria-label') ?? dialog.querySelector('h2')?.textContent ?? '') : null;
  });

/** Presses Tab (or Shift+Tab) `times` times; answers the dialogs the focus was in after each. */
async function tabThrough(page, key, times) {
  const where = [];
  for (let i = 0; i < times; i++) {
    await page.keyboard.press(key);
    where.push(await focusInDialog(page));
  }
  return where;
}

test('dialogs keep the focus inside them; Escape closes them, the menus and the bell', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.goto(pageUrl('#/all-servers'));
    await page.getByRole('article', { name: 'Answering' }).waitFor();

    await page.getByRole('button', { name: 'New Server' }).first().click();
    const add = page.getByRole('dialog');
    await add.getByRole('button', { name: 'Create New Server' }).waitFor();
    assert.deepEqual(await tabThrough(page, 'Tab', 5), Array(5).fill('Add a Server'));
    assert.deepEqual(await tabThrough(page, 'Shift+Tab', 5), Array(5).fill('Add a Server'));
    await page.keyboard.press('Escape');
    await add.waitFor({ state: 'detached' });

    await page.getByRole('article', { name: 'Answering' }).getByRole('button', { name: 'Clone' }).click();
    const clone = page.getByRole('dialog');
    await clone.getByLabel('New server name').waitFor();
    const cloneTitle = 'Clone "Answering"';
    assert.deepEqual(await tabThrough(page, 'Tab', 12), Array(12).fill(cloneTitle));
    assert.deepEqual(await tabThrough(page, 'Shift+Tab', 12), Array(12).fill(cloneTitle));
    await screenshot(page, 'answers-clone-focus.png');
    await page.keyboard.press('Escape');
    await clone.waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'More server actions' }).click();
    await page.getByRole('menuitem', { name: 'Take snapshot' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    await page.getByRole('button', { name: 'Notifications' }).click();
    await page.locator('.bell-popover').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('.bell-popover').waitFor({ state: 'detached' });
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('Take snapshot says which archive it made, in sight', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
  writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.clock.install();
    await page.goto(pageUrl('#/server'));
    await page.getByRole('button', { name: 'More server actions' }).click();
    // The note passes by itself: the page's clock stands still while the test reads it.
    await holdPageClock(page);
    await page.getByRole('menuitem', { name: 'Take snapshot' }).click();
    const note = page.getByRole('status').filter({ hasText: 'Snapshot taken:' });
    await note.waitFor();
    const [newest] = await core('list_snapshots', { folder: suite.folder });
    assert.equal(await note.textContent(), `Snapshot taken: ${newest.filename}.`);
    assert.ok(await inSight(note));
    await screenshot(page, 'answers-snapshot.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('"Backup restored." stands beside the archive restored, in sight', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
  writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
  // Enough archives that the oldest lies below the first screen.
  const made = new Set();
  await waitUntil(
    'six backups',
    async () => {
      made.add((await core('create_backup', { folder: suite.folder })).filename);
      return made.size >= 6;
    },
  );
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.goto(pageUrl('#/backups'));
    const rows = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
    await waitUntil('the backups listed', async () => (await rows.count()) >= 6);
    const oldest = rows.last();
    await oldest.scrollIntoViewIfNeeded();
    await oldest.getByRole('button', { name: 'Restore' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
    const answer = oldest.getByRole('status');
    await answer.filter({ hasText: 'Backup restored.' }).waitFor();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    assert.ok(await inSight(answer));
    await screenshot(page, 'answers-backup-restored.png');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('unsaved World & Files settings wait for the user when the tab is left', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  try {
    await page.goto(pageUrl('#/world?tab=settings'));
    const motd = page.getByLabel('Server description (shown in the multiplayer list)');
    await motd.fill('Not saved yet');
    await page.getByRole('tab', { name: 'Files' }).click();
    await page.getByRole('tab', { name: 'Settings' }).click();
    assert.equal(await motd.inputValue(), 'Not saved yet');
    const note = page.getByRole('status').filter({ hasText: 'Unsaved changes.' });
    await note.scrollIntoViewIfNeeded();
    assert.ok(await inSight(note));
    await screenshot(page, 'answers-settings-draft.png');
    await note.getByRole('button', { name: 'Discard' }).click();
    await note.waitFor({ state: 'detached' });
    // The saved value comes back from the server's file: wait for the field, not for a moment.
    await waitUntil('the saved description back in the field', async () => (await motd.inputValue()) === '');
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
  }
});

test('the AI key saves on Enter; an empty one is refused beside its field and said', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  await recordSaid(context);
  try {
    await page.goto(pageUrl('#/settings?tab=ai'));
    const field = page.getByLabel('Anthropic API Key');
    await field.waitFor();
    await field.focus();
    await page.keyboard.press('Enter');
    const why = 'The Anthropic API key field is empty: paste your key first.';
    await waitUntil('the empty key said', async () => (await said(page)).includes(why));
    const beside = page.locator(`#${await field.getAttribute('aria-describedby')}`);
    assert.equal(await beside.textContent(), why);
    assert.ok(await inSight(beside), 'the reason shows beside the field, in sight');
    await screenshot(page, 'e2e-ai-key-empty-800.png');

    await page.keyboard.type('sk-ant-typed');
    assert.equal(await page.locator('main').getByText(why).count(), 0, 'typing takes the reason away');
    await page.keyboard.press('Enter');
    await waitUntil('the key saved', async () => (await core('get_api_key')) === 'sk-ant-typed');
    await page.getByText('A key is currently saved.').waitFor();
    await waitUntil('the save said', async () => (await said(page)).includes('Anthropic API key saved.'));
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await core('clear_api_key').catch(() => {});
  }
});
