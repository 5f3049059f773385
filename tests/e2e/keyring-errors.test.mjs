// A keyring that can't be reached shows, in the 800×600 window, as an error with the next step: on
// Settings → Advanced "Generate Key", and on the AI provider's key (read and "Save Key"). A server started without
// it is told of in a notice that leaves the view most of the window, its cause a click away, and
// the Security tab says the same.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { TEST_MS, animationsDone, chooseTab, collectProblems, dropFakeServerFolder, fakeServerFolder, launchBrowser, screenshot, skipWithoutJar, startHost } from './support.mjs';

const NEXT_STEP = "Unlock your desktop's keyring (or start it if it isn't running), then try again.";
let host;
let browser;
before(async () => {
  host = await startHost({ args: ['--broken-secrets'] });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await host?.stop();
});

describe('keyring errors', () => {
  test('say what failed and what to do next', { timeout: TEST_MS }, async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const page = await context.newPage();
    const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR'));
    try {
      await page.goto(host.pageUrl('#/settings'));
      await chooseTab(page, 'Advanced');
      await page.getByRole('button', { name: 'Generate Key' }).click();
      const made = page.locator('.settings-key-error[role="alert"]');
      await made.waitFor();
      // What failed and the next step first; the keyring's own words after.
      assert.equal(await made.textContent(), `Couldn't access platform secure storage. ${NEXT_STEP} (the keyring is locked)`);
      await made.scrollIntoViewIfNeeded();
      const colour = (l) => l.evaluate((e) => getComputedStyle(e).color);
      const errorColour = await colour(made);
      await screenshot(page, 'e2e-keyring-error-advanced-800.png');

      await chooseTab(page, 'AI Provider');
      // A key the keyring would not give is no "no key".
      const unread = page.locator('.ai-row .settings-error[role="alert"]');
      await unread.waitFor();
      assert.equal(
        await unread.textContent(),
        `Could not read the Anthropic API key: Couldn't access platform secure storage. ${NEXT_STEP} (the keyring is locked)`,
      );
      assert.equal(await page.getByText('No key saved yet.').count(), 0);
      assert.equal(await colour(unread), errorColour);
      await page.getByLabel('Anthropic API Key').fill('sk-ant-test');
      await page.getByRole('button', { name: 'Save Key' }).click();
      const saved = page.locator('.ai-notice[role="alert"]');
      await saved.waitFor();
      assert.equal(
        await saved.textContent(),
        `Failed to save Anthropic API key: Couldn't access platform secure storage. ${NEXT_STEP} (the keyring is locked)`,
      );
      // Styled as the page's other errors.
      assert.equal(await colour(saved), errorColour);
      assert.notEqual(await colour(saved), await colour(page.getByText('Choose which provider', { exact: false })));
      await screenshot(page, 'e2e-keyring-error-ai-800.png');

      // With no server started yet, the Security tab asks the keyring itself before it says the keys
      // are stored safely.
      await page.goto(host.pageUrl('#/account?tab=security'));
      const keys = page.getByRole('region', { name: /keyring/i });
      await keys.waitFor();
      assert.equal(await page.getByText('Keys are stored safely on this PC').count(), 0);
      assert.match(await keys.textContent(), /could not be reached: Couldn't access platform secure storage: the keyring is locked/);
      await screenshot(page, 'e2e-keyring-security-unasked-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('a start without the keyring is told in a notice of a few lines, its cause a click away', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
    const name = 'Our-family-weekend-survival-server-with-friends-and-cousins-2024';
    const server = await fakeServerFolder({ prefix: 'kw-e2e-keyring-', name, fakeProperties: '', ramMb: 256, via: host.core });
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const page = await context.newPage();
    const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR'));
    try {
      await page.goto(host.pageUrl('#/server'));
      await page.getByRole('button', { name: 'Start' }).waitFor();
      await host.core('start_server', { folder: server.folder });
      const notice = page.locator('.notice-area .notice').filter({ hasText: 'without the system keyring' });
      await notice.waitFor();
      await animationsDone(page);
      const strip = await page.locator('.notice-area').boundingBox();
      await screenshot(page, 'e2e-keyring-notice-800.png');
      // Two lines of text and the notice's button at most: the view keeps four fifths of the window
      // and moves no more than that when the notice goes.
      assert.ok(strip.height <= 120, `the notices' strip takes ${Math.round(strip.height)} of 600 px`);
      await notice.getByRole('button', { name: 'Details' }).click();
      assert.match(await notice.textContent(), /settings file\. Unlock the keyring \(or set one up\) to keep the password there\. Couldn't access platform secure storage: the keyring is locked/);
      await screenshot(page, 'e2e-keyring-notice-details-800.png');

      // The Security tab tells the same as the notice: the keys' card says the keyring is out of
      // reach and what to do, not that they are stored safely.
      await page.goto(host.pageUrl('#/account?tab=security'));
      const keys = page.getByRole('region', { name: /keyring/i });
      await keys.waitFor();
      assert.equal(await page.getByText('Keys are stored safely on this PC').count(), 0);
      assert.match(await keys.textContent(), /could not be reached/);
      assert.match(await keys.textContent(), /the keyring is locked/);
      assert.ok((await keys.textContent()).includes(NEXT_STEP));
      await screenshot(page, 'e2e-keyring-security-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await dropFakeServerFolder(server.root, server.folder, host.core);
    }
  });
});
