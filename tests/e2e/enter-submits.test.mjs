// Enter in a form's field does what the form's button does: for each field, the test types in it,
// presses Enter (never the button), and checks that the button's action was done: what it saves is
// in the core, what it makes is in the folder, what it asks of a service was answered. An empty
// field whose button refuses says why beside it and aloud.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  STEP_MS,
  TEST_MS,
  core,
  fakeServerSuite,
  isolatedPage,
  pageUrl,
  recordSaid,
  said,
  screenshot,
  skipWithoutJar as skip,
  waitUntil,
} from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-enter-',
  name: 'Entered',
  fakeProperties: '',
  ramMb: 128,
});

/** Waits until the core's answer to `command` for the suite's server passes `check` (a quarter of a step: the action is one call). */
const saved = (what, command, check) => () =>
  waitUntil(
    what,
    async () => {
      try {
        return check(await core(command, { folder: suite.folder }));
      } catch {
        return false;
      }
    },
    STEP_MS / 4,
  );

// Each field: where it is, what is typed in it (and in the fields beside it first), and what shows
// that the form's action was done.
const FIELDS = [
  {
    name: 'the Webhook URL',
    at: '#/settings?tab=notifications',
    field: (page) => page.getByLabel('Webhook URL'),
    text: 'https://example.net/hook',
    done: saved('the webhook saved', 'get_discord_webhook_url', (url) => url === 'https://example.net/hook'),
  },
  {
    name: "a new folder's name",
    at: '#/world?tab=files',
    field: (page) => page.getByLabel('New folder name'),
    text: 'made-by-enter',
    done: saved('the folder made', 'list_server_folders', (list) => list.includes('made-by-enter')),
  },
  {
    name: 'a scheduled command',
    at: '#/server?tab=automations',
    field: (page) => page.getByLabel('Scheduled command'),
    text: 'save-all',
    done: saved('the command scheduled', 'get_scheduled_commands', (list) => list.some((c) => c.command === 'save-all')),
  },
  {
    name: 'the secondary backup folder',
    at: '#/backups',
    field: (page) => page.getByLabel('Secondary backup folder'),
    text: () => path.join(suite.root, 'second'),
    done: saved('the secondary folder saved', 'get_secondary_backup_dir', (dir) => dir === path.join(suite.root, 'second')),
  },
  {
    name: 'the tunnel address',
    at: '#/networking?tab=domain',
    field: (page) => page.getByLabel('Tunnel address'),
    text: 'tunnel.example.net:40123',
    done: saved('the tunnel address shared', 'get_custom_domain', (name) => name === 'tunnel.example.net:40123'),
  },
  {
    name: 'the DuckDNS token',
    at: '#/networking?tab=domain',
    prepare: (page) => page.getByLabel('DuckDNS subdomain').fill('enterbox'),
    field: (page) => page.getByLabel('DuckDNS token'),
    text: 'duck-token',
    // The service is out of reach here: the settings are stored before it is asked.
    done: saved('the DuckDNS settings stored', 'get_duckdns_settings', (s) => s.domain === 'enterbox.duckdns.org'),
  },
  ...['Endpoint', 'Region', 'Bucket', 'Access key ID'].map((label, i) => ({
    name: `the Cloud Backup form's ${label}`,
    at: '#/backups',
    prepare: (page) => page.getByRole('button', { name: /^Cloud Backup/ }).click(),
    field: (page) => page.getByRole('dialog').getByLabel(label, { exact: true }),
    text: `enter-${i}`,
    done: saved(`the cloud settings saved from ${label}`, 'get_cloud_backup_settings', (s) => Object.values(s).includes(`enter-${i}`)),
  })),
  {
    name: "the rule editor's new command",
    at: '#/server?tab=automations',
    field: (page) => page.getByLabel('New command'),
    text: 'say added-by-enter',
    // The action joins the rule being made: its command shows as the rule's first action.
    done: (page) => waitUntil('the action added', async () => (await page.getByLabel('Command of action 1').inputValue().catch(() => '')) === 'say added-by-enter', STEP_MS / 4),
  },
  {
    name: "the rule editor's cooldown, with an action present",
    at: '#/server?tab=automations',
    prepare: async (page) => {
      await page.getByLabel('New command').fill('say ruled-by-enter');
      await page.getByRole('button', { name: 'Add action' }).click();
      await page.getByLabel('Command of action 1').waitFor();
    },
    field: (page) => page.getByLabel('Cooldown (minutes, blank = none)'),
    text: '7',
    done: saved('the rule created', 'get_automation_rules', (rules) =>
      rules.some((r) => r.cooldown_minutes === 7 && r.actions.some((a) => a.command === 'say ruled-by-enter')),
    ),
  },
  {
    name: "the fleet rule's name",
    at: '#/server?tab=automations',
    prepare: (page) => page.locator('.view-card', { hasText: 'Fleet Automations' }).getByRole('checkbox').first().check(),
    field: (page) => page.getByLabel('Rule name'),
    text: 'Fleet by Enter',
    done: () =>
      waitUntil('the fleet rule created', async () => (await core('list_fleet_automation_rules')).some((f) => f.name === 'Fleet by Enter'), STEP_MS / 4),
  },
];

describe('Enter submits', () => {
  test("Enter in each form's field does what the form's button does", { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, {
      width: 800,
      height: 600,
    });
    mkdirSync(path.join(suite.root, 'second'));
    const wrong = [];
    try {
      for (const f of FIELDS) {
        try {
          await page.goto(pageUrl(f.at));
          await page.reload();
          if (f.prepare) await f.prepare(page);
          const field = f.field(page);
          await waitUntil(`${f.name} enabled`, () => field.isEditable());
          await field.fill(typeof f.text === 'function' ? f.text() : f.text);
          await field.press('Enter');
          await f.done(page);
        } catch (e) {
          wrong.push(`${f.name}: ${String(e).split('\n')[0]}`);
          await screenshot(page, `e2e-enter-failed-${f.name.replace(/[^a-z]+/gi, '-')}.png`);
        }
      }
      assert.deepEqual(wrong, [], `Enter did nothing in ${wrong.length} of ${FIELDS.length} fields`);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("Enter in a dialog's field does what its button does: Add This Server's version, Delete Server's typed word", { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, { width: 800, height: 600 });
    const other = path.join(suite.root, 'Entered Elsewhere');
    mkdirSync(other);
    writeFileSync(path.join(other, 'server.jar'), '');
    await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(other) }),
    );
    try {
      await page.goto(pageUrl('#/wizard'));
      await page.getByRole('button', { name: 'Add a server I already have' }).click();
      const adding = page.getByRole('dialog', { name: 'Add This Server' });
      await adding.getByRole('checkbox').check();
      await adding.getByLabel('Minecraft version').fill('1.20.1');
      await adding.getByLabel('Minecraft version').press('Enter');
      await waitUntil('the server added', async () => (await core('get_known_servers')).includes(other), STEP_MS / 4);
      await adding.waitFor({ state: 'detached' });

      // The server just added is the one selected: its Delete Server, confirmed with Enter.
      await page.goto(pageUrl('#/settings?tab=server'));
      await page.getByRole('button', { name: 'Delete Server' }).click();
      const deleting = page.getByRole('dialog', { name: 'Delete server?' });
      // Named by what to type, not by what is typed; a wrong word is answered in the dialog.
      const word = deleting.getByRole('textbox', { name: 'Type Delete to confirm.', exact: true });
      await word.fill('nope');
      await word.press('Enter');
      await deleting.getByRole('alert').filter({ hasText: 'Nothing was deleted: type Delete to confirm.' }).waitFor();
      assert.ok(existsSync(other));
      await word.fill('Delete');
      await word.press('Enter');
      await waitUntil('the server deleted', async () => !existsSync(other) && !(await core('get_known_servers')).includes(other), STEP_MS / 4);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('set_saved_server_folder', { folder: suite.folder }).catch(() => {});
    }
  });

  test('Enter in an empty custom model id says why beside the field, and aloud', { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, {
      width: 800,
      height: 600,
    });
    await recordSaid(context);
    const why = 'The custom model id field is empty: type a model id first.';
    try {
      await page.goto(pageUrl('#/settings?tab=ai'));
      await page.getByLabel('OpenRouter', { exact: true }).check();
      await page.getByLabel('OpenRouter Model').selectOption({ label: 'Custom...' });
      const field = page.getByLabel('Custom model id');
      await field.fill('');
      await field.press('Enter');
      const beside = page.locator('main').getByText(why);
      await beside.waitFor();
      assert.equal(await field.getAttribute('aria-describedby'), await beside.getAttribute('id'));
      await waitUntil('the reason said', async () => (await said(page))?.includes(why));
      // Typed, the model is used: Enter did what Use Model does.
      await field.fill('mistralai/mistral-large');
      await field.press('Enter');
      await waitUntil('the model used', async () => (await core('get_openrouter_model')) === 'mistralai/mistral-large');
      await beside.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('set_ai_provider', { provider: 'anthropic' }).catch(() => {});
    }
  });
});
