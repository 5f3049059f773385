// Whitelist & Bans against the real core and the fake game server: a name the server will not take
// leaves its answer beside the form, the name stays typed and whitelist.json stays empty; a name it
// takes is listed and the field is cleared. In the 800×600 window.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, startUntilReady, waitUntil } from './support.mjs';

const suite = fakeServerSuite({ prefix: 'kw-e2e-lists-', name: 'Alpha', fakeProperties: '', ramMb: 128 });

describe('Whitelist & Bans', () => {
  test('a change the server refuses shows its reply and keeps the name', { skip, timeout: 120_000 }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players?tab=lists'));
      const whitelist = page.getByRole('region', { name: 'Whitelist' });
      const field = whitelist.getByPlaceholder('Username');
      await waitUntil('the add field enabled', () => field.isEnabled(), 30_000);

      await field.fill('bad name!');
      await whitelist.getByRole('button', { name: 'Add' }).click();
      const alert = whitelist.getByRole('alert');
      await alert.waitFor();
      assert.match(await alert.textContent(), /^bad name! was not added\. The server answered: Unknown or incomplete command/);
      assert.equal(await field.inputValue(), 'bad name!');
      assert.deepEqual(JSON.parse(readFileSync(path.join(folder, 'whitelist.json'), 'utf8')), []);
      await screenshot(page, 'e2e-lists-refused-800.png');

      await field.fill('Steve');
      await whitelist.getByRole('button', { name: 'Add' }).click();
      await whitelist.getByRole('heading', { name: 'Whitelist (1)' }).waitFor();
      assert.equal(await alert.count(), 0);
      assert.equal(await field.inputValue(), '');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('stop_server', { folder }).catch(() => {});
    }
  });
});
