// More answers beside what was pressed, in a window of 800x600 against the real core and the fake
// game server: a change the server did not make in Players → Online hangs over the rows and moves
// none; a content file's undo bar names what it would bring back, waits 10 s and lies over the
// content area, clear of the sidebar; dialogs are found by their titles; a keyring that can't be
// reached is said to be so in Settings → Advanced. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  chooseTab,
  collectProblems,
  fakeServerSuite,
  holdPageClock,
  inSight,
  isolatedPage,
  lendBrowser,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  startHost,
  startUntilReady,
  waitUntil,
} from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const suite = fakeServerSuite({
  prefix: 'kw-e2e-beside-',
  name: 'Beside',
  // Alex is an operator from boot; the test then empties ops.json behind the server's back, so
  // that a second "op Alex" changes nothing and the lists read afterwards lack him.
  fakeProperties: 'boot.1=op Alex\nready.1=fake join Alex\nready.2=fake join Zoe\n',
  ramMb: 128,
});

describe('answers beside what was pressed', { skip }, () => {
  test('an operator change the server did not make hangs over the rows and moves none', { timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players'));
      await page.getByRole('heading', { name: 'Online (2)' }).waitFor();
      writeFileSync(path.join(folder, 'ops.json'), '[]\n');
      // Read again, the lists no longer hold Alex as an operator: he is offered Op.
      await page.getByRole('button', { name: 'Refresh' }).click();
      await page.getByRole('button', { name: 'Op Alex', exact: true }).waitFor();
      const rows = page.locator('.players-rows');
      const places = async () => ({
        scroll: await page.locator('main.main').evaluate((m) => m.scrollTop),
        boxes: await rows.locator('li, button').evaluateAll((els) => els.map((e) => [e.tagName, e.getBoundingClientRect().top])),
      });
      const before = await places();
      const alex = page.locator('.players-row').filter({ hasText: 'Alex' });
      await alex.getByRole('button', { name: 'Op Alex', exact: true }).click();
      const refusal = alex.getByRole('alert');
      await refusal.waitFor();
      assert.equal(
        await refusal.textContent(),
        'Alex was not added. The server answered: Nothing changed. The player already is an operator',
      );
      assert.ok(await inSight(refusal), 'the refusal is in sight');
      assert.deepEqual(await places(), before, 'nothing moved');
      await screenshot(page, 'beside-online-refusal.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("a content file's undo bar names the files, waits 10 s and leaves the sidebar clear", { timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const scripts = path.join(folder, 'scripts');
    mkdirSync(scripts, { recursive: true });
    const files = ['alpha-notes.txt', 'beta.txt', 'delta.txt', 'gamma.txt'];
    for (const f of files) writeFileSync(path.join(scripts, f), `${f}\n`);
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await page.clock.install();
      await page.goto(pageUrl('#/world?tab=files'));
      await page.getByRole('combobox', { name: 'Folder' }).selectOption('scripts');
      const names = page.locator('.folder-files > li .folder-file-name');
      await waitUntil('the files listed', async () => (await names.count()) === files.length);
      const shown = await names.allTextContents();
      const bar = page.locator('.undo-bar.shown');
      const clear = async () => {
        const b = await bar.boundingBox();
        const side = await page.locator('.sidebar').boundingBox();
        const main = await page.locator('main.main').boundingBox();
        assert.ok(b.x >= side.x + side.width && b.x >= main.x, `the bar starts at ${b.x}, right of the sidebar`);
        assert.ok(b.x + b.width <= VIEWPORT.width, `the bar ends at ${b.x + b.width}, inside the window`);
      };

      // The page's time passes from here only as the test moves it: the bars wait while the test
      // looks at them, however long that takes on a busy machine.
      await holdPageClock(page);
      await page.getByRole('button', { name: `Remove ${shown[1]}` }).click();
      await bar.getByText('Undo deletion of 1 file?').waitFor();
      await bar.getByText(shown[1], { exact: true }).waitFor();
      await clear();
      await screenshot(page, 'beside-files-undo-one.png');
      await bar.getByRole('button', { name: 'Undo' }).click();
      await waitUntil('the row back', async () => (await names.count()) === files.length);
      const inView = await names.allTextContents();

      await page.getByRole('button', { name: 'Delete All' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await bar.getByText('Undo deletion of 4 files?').waitFor();
      await bar.getByText(`${inView.slice(0, 3).join(', ')} and 1 more`, { exact: true }).waitFor();
      await clear();
      await screenshot(page, 'beside-files-undo-all.png');
      await page.clock.runFor(4000);
      assert.equal(await bar.count(), 1, 'the bar is still up');
      assert.ok(
        files.every((f) => existsSync(path.join(scripts, f))),
        'the files wait for the undo',
      );
      await bar.getByRole('button', { name: 'Undo' }).click();
      await waitUntil('the rows back', async () => (await names.count()) === files.length);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a dialog is found by its title', { timeout: TEST_MS }, async () => {
    const { browser, root } = suite;
    const picked = path.join(root, 'Picked');
    mkdirSync(picked, { recursive: true });
    const { context, page, problems } = await isolatedPage(browser, VIEWPORT);
    try {
      await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
        route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(picked) }),
      );
      await page.goto(pageUrl('#/all-servers'));
      await page.getByRole('button', { name: 'New Server' }).first().click();
      await page.getByRole('dialog', { name: 'Add a Server' }).getByRole('button', { name: 'Add a server I already have' }).click();
      const adding = page.getByRole('dialog', { name: 'Add This Server' });
      await adding.getByText(picked, { exact: true }).waitFor();
      await screenshot(page, 'beside-dialog-named.png');
      await page.keyboard.press('Escape');
      await adding.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});

describe('a keyring that cannot be reached', () => {
  test('Settings → Advanced says why there is no key, and why none was made', { timeout: TEST_MS }, async () => {
    const host = await startHost({ args: ['--broken-secrets'] });
    const browser = await lendBrowser();
    try {
      const context = await browser.newContext({ viewport: VIEWPORT });
      await context.route(
        (url) => !url.href.startsWith(host.url),
        (route) => route.abort(),
      );
      const page = await context.newPage();
      const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR_FAILED'));
      await page.goto(host.pageUrl('#/settings'));
      await chooseTab(page, 'Advanced');
      const section = page.getByRole('region', { name: 'Local Automation API' });
      // What failed and the next step, then the keyring's own words.
      const locked =
        "Couldn't access platform secure storage. Unlock your desktop's keyring (or start it if it isn't running), then try again. (the keyring is locked)";
      await section.getByText(locked).waitFor();
      assert.equal(await section.getByText('No key generated yet.').count(), 0);
      const generate = section.getByRole('button', { name: 'Generate Key' });
      await generate.scrollIntoViewIfNeeded();
      await generate.click();
      const why = section.locator('.settings-row').getByRole('alert');
      await why.waitFor();
      assert.equal(await why.textContent(), locked);
      assert.ok(await inSight(why), 'the failure is in sight');
      assert.ok(await generate.isEnabled());
      await screenshot(page, 'beside-keyring-unreachable.png');
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await host.stop();
    }
  });
});
