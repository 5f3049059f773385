// A keyring that can't be reached shows, in the 800×600 window, as an error with the next step: on
// Settings → Advanced "Generate Key", and on the AI provider's "Save Key".
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { chooseTab, collectProblems, launchBrowser, screenshot, startHost } from './support.mjs';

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
  test('say what failed and what to do next', { timeout: 120_000 }, async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 600 } });
    const page = await context.newPage();
    const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR'));
    try {
      await page.goto(host.pageUrl('#/settings'));
      await chooseTab(page, 'Advanced');
      await page.getByRole('button', { name: 'Generate Key' }).click();
      const made = page.locator('.settings-key-error[role="alert"]');
      await made.waitFor();
      assert.match(await made.textContent(), /^Couldn't access platform secure storage: the keyring is locked\. Unlock/);
      assert.ok((await made.textContent()).endsWith(NEXT_STEP));
      await made.scrollIntoViewIfNeeded();
      const colour = (l) => l.evaluate((e) => getComputedStyle(e).color);
      const errorColour = await colour(made);
      await screenshot(page, 'e2e-keyring-error-advanced-800.png');

      await chooseTab(page, 'AI Provider');
      await page.getByLabel('Anthropic API Key').fill('sk-ant-test');
      await page.getByRole('button', { name: 'Save Key' }).click();
      const saved = page.locator('.ai-notice[role="alert"]');
      await saved.waitFor();
      assert.equal(
        await saved.textContent(),
        `Failed to save Anthropic API key: Couldn't access platform secure storage: the keyring is locked. ${NEXT_STEP}`,
      );
      // Styled as the page's other errors.
      assert.equal(await colour(saved), errorColour);
      assert.notEqual(await colour(saved), await colour(page.getByText('No key saved yet.')));
      await screenshot(page, 'e2e-keyring-error-ai-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
