// The window's first frame: index.html alone, before any of the page's scripts or stylesheets is
// in, paints the title bar with the program's name and the sidebar, where the page's own frame then
// draws them, so that the first paint waits for nothing but index.html and nothing moves when the
// page takes over. Screenshots (in test-artifacts/e2e/first-frame/): first-frame-bare.png (scripts off),
// first-frame-page.png (the page's own frame).
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, launchBrowser, screenshot, startHost } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
let host;
let browser;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

const box = async (locator) => {
  const b = await locator.boundingBox();
  assert.ok(b, 'the box is laid out');
  return {
    x: Math.round(b.x),
    y: Math.round(b.y),
    width: Math.round(b.width),
    height: Math.round(b.height),
  };
};

describe('the first frame', () => {
  test('index.html alone paints the frame where the page then draws it', { timeout: TEST_MS }, async () => {
    const bare = await browser.newContext({
      viewport: VIEWPORT,
      javaScriptEnabled: false,
    });
    const live = await browser.newContext({ viewport: VIEWPORT });
    try {
      const first = await bare.newPage();
      // What reaches the page before index.html is parsed is held back: only index.html answers.
      let held = [];
      await first.route(/\/assets\//, (route) => {
        held.push(route.request().url());
        return new Promise(() => {});
      });
      await first.goto(host.pageUrl(), { waitUntil: 'domcontentloaded' });
      const title = first.getByText('Kettleway', { exact: true });
      await title.waitFor();
      assert.ok(held.length > 0, 'the page asked for its script and stylesheet, and they were held back');
      const bareTitleBar = await box(first.locator('.boot-titlebar'));
      const bareSidebar = await box(first.locator('.boot-sidebar'));
      await screenshot(first, 'first-frame-bare.png');

      const page = await live.newPage();
      const problems = collectProblems(page);
      await page.goto(host.pageUrl());
      await page.locator('.app .titlebar').waitFor();
      await page.locator('.app .sidebar').waitFor();
      assert.equal(await page.locator('.boot').count(), 0, 'the page replaced the first frame with its own');
      assert.deepEqual(bareTitleBar, await box(page.locator('.app .titlebar')), 'the title bar stays where it was');
      assert.deepEqual(bareSidebar, await box(page.locator('.app .sidebar')), 'the sidebar stays where it was');
      await screenshot(page, 'first-frame-page.png');
      assert.deepEqual(problems, []);
      held = [];
    } finally {
      await bare.close();
      await live.close();
    }
  });
});
