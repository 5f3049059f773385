// Whitelist & Bans against the real core and the fake game server: a name that a command would split
// at its blank is refused beside the form before anything is sent, the name stays typed and the
// server's whitelist and bans stay empty; a name it takes is listed and the field is cleared. In the
// 800×600 window.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, isolatedPage, pageUrl, screenshot, skipWithoutJar as skip, startUntilReady, waitUntil } from './support.mjs';

const REFUSED = "A player name can't be empty or hold spaces or control characters.";
const listIn = (folder, file) => (existsSync(path.join(folder, file)) ? JSON.parse(readFileSync(path.join(folder, file), 'utf8')) : []);

const suite = fakeServerSuite({ prefix: 'kw-e2e-lists-', name: 'Alpha', fakeProperties: '', ramMb: 128 });

describe('Whitelist & Bans', () => {
  test('a name a command would split is refused beside its field and sent to no one', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players?tab=lists'));
      const whitelist = page.getByRole('region', { name: 'Whitelist' });
      const field = whitelist.getByPlaceholder('Username');
      await waitUntil('the add field enabled', () => field.isEnabled());

      await field.fill('bad name!');
      await whitelist.getByRole('button', { name: 'Add' }).click();
      const alert = whitelist.getByRole('alert');
      await alert.waitFor();
      assert.equal(await alert.textContent(), REFUSED);
      assert.equal(await field.inputValue(), 'bad name!');
      // Typed into Ban, the name would have banned "bad" for the reason "name!".
      const bans = page.getByRole('region', { name: 'Banned Players' });
      await bans.getByPlaceholder('Username').fill('bad name!');
      await bans.getByRole('button', { name: 'Ban' }).click();
      assert.equal(await bans.getByRole('alert').textContent(), REFUSED);
      const box = await bans.getByRole('alert').boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= 800, 'the refusal lies within the window');
      await screenshot(page, 'e2e-lists-refused-800.png');
      assert.deepEqual(listIn(folder, 'whitelist.json'), []);
      assert.deepEqual(listIn(folder, 'banned-players.json'), []);
      const sent = (await core('get_console_capture', { folder })).filter((l) => /bad|Unknown or incomplete/.test(l));
      assert.deepEqual(sent, []);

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
