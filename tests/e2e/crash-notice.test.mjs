// The crash notice names the server that crashed, also when it is not the selected one: Beta crashes
// while Alpha is selected; the notice names Beta and goes when Beta has started again; after a second
// crash, "Analyze with AI" selects Beta before it opens the diagnostics. Two servers that crash one
// after the other keep a notice each; a crashed server forgotten takes its notice with it. In the
// 800×600 window.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import {
  TEST_MS,
  animationsDone,
  core,
  dropFakeServerFolder,
  fakeServerFolder,
  isolatedPage,
  launchBrowser,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  waitUntil,
  startUntilReady,
} from './support.mjs';

/** Whether `locator` lies whole in the window, and what is drawn over its corners and middle instead of it. */
const uncovered = (locator) =>
  locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const inSight = r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
    const points = [
      [r.left + 2, r.top + 2],
      [r.right - 2, r.top + 2],
      [r.left + 2, r.bottom - 2],
      [r.right - 2, r.bottom - 2],
      [(r.left + r.right) / 2, (r.top + r.bottom) / 2],
    ];
    const covered = points
      .map(([x, y]) => document.elementFromPoint(x, y))
      .filter((hit) => hit && !el.contains(hit) && !hit.contains(el))
      .map((hit) => hit.className || hit.tagName);
    return { inSight, covered };
  });

const servers = {};
let browser;
before(async () => {
  if (skip) return;
  // Alpha is set up last, so it is the selected server.
  servers.beta = await fakeServerFolder({ prefix: 'kw-e2e-crash-', name: 'Beta', fakeProperties: '', ramMb: 128 });
  servers.alpha = await fakeServerFolder({ prefix: 'kw-e2e-crash-', name: 'Alpha', fakeProperties: '', ramMb: 128 });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  for (const s of Object.values(servers)) await dropFakeServerFolder(s.root, s.folder);
});

describe('crash notice', () => {
  test('names a crashed server that is not selected and acts on it', { skip, timeout: TEST_MS }, async () => {
    const alpha = servers.alpha.folder;
    const beta = servers.beta.folder;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const notice = page.locator('.crash-notice');
    const betaRunning = () => page.locator('article[aria-label="Beta"] .status-pill').filter({ hasText: 'RUNNING' });
    const crashBeta = () => core('send_server_command', { folder: beta, command: 'fake crash' }).catch((e) => e);
    try {
      await startUntilReady(beta);
      await page.goto(pageUrl('#/all-servers'));
      await page.locator('.switcher-name', { hasText: 'Alpha' }).waitFor();
      await betaRunning().waitFor();

      await crashBeta();
      await notice.waitFor();
      assert.match(await notice.locator('p').first().textContent(), /^Beta: An error occurred\. Server has stopped\./);
      await page.locator('article[aria-label="Beta"]').getByLabel('An error or crash was logged for this server').waitFor();
      await animationsDone(page);
      // The notice takes its room above the view: the view's heading stays whole in sight, nothing over it.
      const heading = page.getByRole('heading', { name: 'Servers', level: 1 });
      assert.deepEqual(await uncovered(heading), { inSight: true, covered: [] });
      await screenshot(page, 'e2e-crash-other-server-800.png');

      // Started again: the notice goes.
      await startUntilReady(beta);
      await notice.waitFor({ state: 'detached' });
      await betaRunning().waitFor();

      await crashBeta();
      await notice.waitFor();
      await notice.getByRole('button', { name: 'Analyze with AI' }).click();
      await page.locator('.switcher-name', { hasText: 'Beta' }).waitFor();
      await waitUntil('the diagnostics tab', async () => page.url().endsWith('#/server?tab=diagnostics'));
      await page.getByRole('heading', { name: 'Server', level: 1 }).waitFor();
      assert.equal(await core('get_saved_server_folder'), beta);
      assert.equal(await notice.count(), 0);
      assert.equal(await core('is_server_running', { folder: alpha }), false);
      await screenshot(page, 'e2e-crash-analyze-800.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      for (const folder of [alpha, beta]) await core('stop_server', { folder }).catch(() => {});
    }
  });

  test('two servers that crash one after the other keep a notice each', { skip, timeout: TEST_MS }, async () => {
    const alpha = servers.alpha.folder;
    const beta = servers.beta.folder;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const noticeOf = (name) => page.locator('.crash-notice').filter({ hasText: `${name}: An error occurred. Server has stopped.` });
    const crash = (folder) => core('send_server_command', { folder, command: 'fake crash' }).catch((e) => e);
    try {
      await startUntilReady(beta);
      await startUntilReady(alpha);
      await page.goto(pageUrl('#/all-servers'));
      await page.locator('article[aria-label="Beta"] .status-pill').filter({ hasText: 'RUNNING' }).waitFor();
      await page.locator('article[aria-label="Alpha"] .status-pill').filter({ hasText: 'RUNNING' }).waitFor();

      await crash(beta);
      await noticeOf('Beta').waitFor();
      await crash(alpha);
      await noticeOf('Alpha').waitFor();
      assert.equal(await noticeOf('Beta').count(), 1);
      await screenshot(page, 'e2e-crash-two-servers-800.png');

      // Alpha's dismissed: Beta's stays, with its own analyzer.
      await noticeOf('Alpha').getByRole('button', { name: 'Dismiss' }).click();
      await noticeOf('Alpha').waitFor({ state: 'detached' });
      assert.equal(await noticeOf('Beta').count(), 1);
      await noticeOf('Beta').getByRole('button', { name: 'Analyze with AI' }).click();
      await waitUntil('the diagnostics tab', async () => page.url().endsWith('#/server?tab=diagnostics'));
      assert.equal(await core('get_saved_server_folder'), beta);
      assert.equal(await page.locator('.crash-notice').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      for (const folder of [alpha, beta]) await core('stop_server', { folder }).catch(() => {});
    }
  });

  // Last: Beta is no longer known afterwards.
  test('a crashed server forgotten from its card takes its notice with it', { skip, timeout: TEST_MS }, async () => {
    const beta = servers.beta.folder;
    const { context, page, problems } = await isolatedPage(browser, { width: 800, height: 600 });
    const notice = page.locator('.crash-notice').filter({ hasText: 'Beta: An error occurred. Server has stopped.' });
    try {
      await startUntilReady(beta);
      await page.goto(pageUrl('#/all-servers'));
      await page.locator('article[aria-label="Beta"] .status-pill').filter({ hasText: 'RUNNING' }).waitFor();
      await core('send_server_command', { folder: beta, command: 'fake crash' }).catch((e) => e);
      await notice.waitFor();
      await page.getByRole('button', { name: 'More actions for Beta' }).click();
      await page.getByRole('menuitem', { name: 'Forget Server' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Forget Server' }).click();
      await page.locator('article[aria-label="Beta"]').waitFor({ state: 'detached' });
      assert.equal(await notice.count(), 0);
      // Nor does it come back with the next look at the servers, in another view.
      await page.evaluate(() => (window.location.hash = '#/backups'));
      await page.getByRole('heading', { name: 'Backups', level: 1 }).waitFor();
      await page.evaluate(() => (window.location.hash = '#/all-servers'));
      await page.locator('article[aria-label="Alpha"]').waitFor();
      assert.equal(await notice.count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('stop_server', { folder: beta }).catch(() => {});
    }
  });
});
