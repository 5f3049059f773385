// Every action answers where it was taken, in a window of 800x600: dialogs keep the keyboard inside
// them and Escape closes them, the menus and the bell's popover; "Take snapshot" says which
// archive it made; "Backup restored." stands beside the archive restored, in sight; the AI key
// saves on Enter, and an empty one is refused beside its field and aloud; every answer is said once,
// when it comes, by the page's one live region and by no other. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import {
  TEST_MS,
  core,
  fakeServerSuite,
  holdPageClock,
  inSight,
  isolatedPage,
  pageUrl,
  pagePolls,
  recordSaid,
  said,
  screenshot,
  skipWithoutJar,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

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
    const note = page.locator('.titlebar-note').filter({ hasText: 'Snapshot taken:' });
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
    const answer = oldest.locator('.backups-row-outcome');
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

// Each answer as it comes: where it is asked (`at`), what the user does, and what the page's live
// region must then say (a text, or a pattern for a text that names what the machine answered).
// Each is said once, by the live region alone: no other live region on the page (a role="status",
// "alert" or "log", an aria-live) holds it at the same time, and the region says it, not a stale one.
const ANSWERS = [
  {
    name: 'Scan for Errors',
    at: '#/server?tab=diagnostics',
    act: (page) => page.getByRole('button', { name: 'Scan for Errors' }).click(),
    said: 'No significant errors found.',
  },
  {
    name: 'Create Invite, without a public address',
    at: '#/players?tab=invites',
    act: (page) => page.getByRole('button', { name: 'Create Invite' }).click(),
    said: /^Couldn't find this PC's public address, so no invite was made: /,
  },
  {
    name: 'Create Folder',
    at: '#/world?tab=files',
    act: async (page) => {
      await page.getByLabel('New folder name').fill('said-once');
      await page.getByRole('button', { name: 'Create Folder' }).click();
    },
    said: 'Folder "said-once" created.',
  },
  {
    name: "the memory's save (Performance)",
    at: '#/server?tab=performance',
    act: async (page) => {
      await page.getByLabel('Max RAM').focus();
      await page.keyboard.press('ArrowRight');
    },
    said: 'Saved.',
  },
  {
    name: "a scheduled command's Add",
    at: '#/server?tab=automations',
    act: async (page) => {
      await page.getByLabel('Scheduled command').fill('save-all');
      await page.getByRole('button', { name: 'Add', exact: true }).click();
    },
    said: 'Scheduled: save-all every 1h.',
  },
  {
    name: "the wizard's failed version list",
    at: '#/wizard',
    act: (page) => page.getByRole('button', { name: /^Paper/ }).click(),
    said: /^Failed to reach PaperMC API: /,
  },
  {
    name: 'Webhook Save',
    at: '#/settings?tab=notifications',
    act: (page) => page.getByRole('region', { name: 'Webhook Notifications' }).getByRole('button', { name: 'Save', exact: true }).click(),
    said: 'Saved.',
  },
  {
    name: 'Take snapshot',
    at: '#/server',
    act: async (page) => {
      await page.getByRole('button', { name: 'More server actions' }).click();
      await page.getByRole('menuitem', { name: 'Take snapshot' }).click();
    },
    said: /^Snapshot taken: /,
  },
  {
    name: "a backup's Restore",
    at: '#/backups',
    act: async (page) => {
      await page.getByRole('region', { name: 'Existing Backups' }).getByRole('button', { name: 'Restore' }).first().click();
      await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).click();
    },
    said: 'Backup restored.',
  },
  {
    name: "Performance's World Tuning Save, on a stopped server",
    at: '#/server?tab=performance',
    act: (page) => page.locator('.tuning-actions').getByRole('button', { name: 'Save' }).click(),
    said: 'Saved.',
  },
  {
    name: 'Copy address',
    at: '#/server',
    // The address the server shares, set before the view is loaded.
    before: () => core('set_custom_domain', { folder: suite.folder, domain: 'play.example.net' }),
    act: (page) => page.getByRole('button', { name: 'Copy address' }).click(),
    said: /^Address copied: play\.example\.net:\d+\.$/,
  },
  {
    name: "a rule's Create",
    at: '#/server?tab=automations',
    act: async (page) => {
      await page.getByLabel('New command').fill('say said-rule');
      await page.getByRole('button', { name: 'Add action' }).click();
      await page.getByRole('button', { name: 'Create rule' }).click();
    },
    said: 'Rule created.',
  },
  {
    name: "a rule's Edit",
    at: '#/server?tab=automations',
    act: (page) => page.locator('.automations-rule').first().getByRole('button', { name: 'Edit' }).click(),
    said: 'Editing rule.',
  },
  {
    name: "a rule's Cancel",
    at: '#/server?tab=automations',
    act: async (page) => {
      await page.locator('.automations-rule').first().getByRole('button', { name: 'Edit' }).click();
      await page.locator('.automations-rule').first().getByRole('button', { name: 'Cancel' }).click();
    },
    said: 'Rule left unchanged.',
  },
  {
    name: "a rule's Save",
    at: '#/server?tab=automations',
    act: async (page) => {
      await page.locator('.automations-rule').first().getByRole('button', { name: 'Edit' }).click();
      await page.locator('.automations-rule').first().getByRole('button', { name: 'Save changes' }).click();
    },
    said: 'Rule saved.',
  },
  {
    name: "a rule's Remove",
    at: '#/server?tab=automations',
    act: (page) => page.locator('.automations-rule').first().getByRole('button', { name: 'Remove' }).click(),
    said: 'Rule removed.',
  },
  {
    name: "Players' Refresh",
    running: true,
    at: '#/players',
    act: (page) => page.getByRole('button', { name: 'Refresh' }).click(),
    said: 'No players online.',
  },
  {
    name: 'Reset Console Password',
    at: '#/account?tab=security',
    act: (page) => page.getByRole('button', { name: 'Reset Console Password' }).click(),
    said: 'New RCON password saved. Restart the server for it to take effect.',
  },
];

/** The texts of the page's live regions other than the one live region (whose root is closed). */
const otherLiveTexts = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[role="status"], [role="alert"], [role="log"], [aria-live]:not([aria-live="off"])')].map((e) =>
      e.textContent.trim(),
    ),
  );

test('every answer is said once, when it comes, by the one live region', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { folder } = suite;
  mkdirSync(path.join(folder, 'world'), { recursive: true });
  writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
  await core('create_backup', { folder });
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  await recordSaid(context);
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const polls = pagePolls(page, folder);
  const wrong = [];
  let started = false;
  try {
    for (const step of ANSWERS) {
      // The console password is made at the server's first start; its reset is asked of a stopped server.
      if (step.running && !started) {
        await startUntilReady(folder);
        started = true;
      } else if (!step.running && started) {
        await stopAndWait(folder);
        started = false;
      }
      if (step.before) await step.before();
      await page.goto(pageUrl(step.at));
      await page.reload();
      const before = (await said(page)).length;
      const matches = (t) => (typeof step.said === 'string' ? t === step.said : step.said.test(t));
      try {
        await step.act(page);
        await waitUntil(`${step.name} said`, async () => (await said(page)).slice(before).some(matches));
        const elsewhere = (await otherLiveTexts(page)).filter((t) => t !== '' && (matches(t) || (typeof step.said === 'string' && t.includes(step.said))));
        // Room for a second saying of the same answer to come: two whole polls of the page.
        await polls.whole(2);
        const now = (await said(page)).slice(before);
        const times = now.filter(matches).length;
        if (times !== 1 || elsewhere.length > 0 || !matches(now.at(-1)))
          wrong.push(`${step.name}: said ${times} times (${JSON.stringify(now)}), also by ${JSON.stringify(elsewhere)}`);
      } catch (e) {
        wrong.push(`${step.name}: ${String(e).split('\n')[0]} (said: ${JSON.stringify((await said(page)).slice(before))})`);
        await screenshot(page, `answers-said-failed-${ANSWERS.indexOf(step)}.png`);
      }
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    await core('set_custom_domain', { folder, domain: null }).catch(() => {});
    if (started) await stopAndWait(folder).catch(() => {});
    for (const b of await core('list_backups', { folder })) await core('delete_backup', { folder, filename: b.filename }).catch(() => {});
  }
});

test('a restart whose server crashes as it starts again is said so, never "restarted"', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const { folder } = suite;
  const switches = path.join(folder, 'fake-server.properties');
  await startUntilReady(folder);
  // The next run binds its game port, then crashes before its ready line.
  writeFileSync(switches, 'boot.1=fake crash\n');
  const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
  await recordSaid(context);
  try {
    await page.goto(pageUrl('#/server'));
    await page.locator('.power-button', { hasText: /^Stop$/ }).waitFor();
    await page.getByRole('button', { name: 'More server actions' }).click();
    await page.getByRole('menuitem', { name: 'Restart' }).click();
    await waitUntil('the failed restart said', async () => (await said(page)).includes('Answering stopped while starting again after the restart.'));
    assert.equal(await core('is_server_running', { folder }), false);
    assert.deepEqual((await said(page)).filter((t) => t === 'Answering restarted.'), []);
    assert.deepEqual(problems, []);
  } finally {
    await context.close();
    writeFileSync(switches, '');
    await stopAndWait(folder).catch(() => {});
  }
});
