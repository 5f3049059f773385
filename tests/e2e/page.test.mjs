// The page in headless Chromium against the test host (started by run.sh, which passes KW_URL and
// KW_TOKEN). Every test opens a fresh browser context, as a fresh window would be.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, URL_BASE, collectProblems, launchBrowser, pageUrl } from './support.mjs';

let browser;
let context;
let page;
let problems;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  browser = await launchBrowser(['--disable-quic']);
});

after(async () => {
  await browser?.close();
});

beforeEach(async () => {
  context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  page = await context.newPage();
  // Anything the page logs as an error (a refused script or style included) fails the test.
  problems = collectProblems(page);
  await page.addInitScript(() => {
    window.__historyAtLoad = history.length;
  });
  page.on('requestfailed', (req) => {
    // Requests cut short by a navigation of the test itself are no fault.
    if (req.failure()?.errorText !== 'net::ERR_ABORTED') problems.push(`request failed: ${req.url()}`);
  });
});

afterEach(async () => {
  await context?.close();
  assert.deepEqual(problems, []);
});

const open = (fragment = '') => page.goto(pageUrl(fragment));
const hash = () => page.evaluate(() => window.location.hash);
const invoke = (name, args) =>
  page.evaluate(
    ([n, a]) =>
      window.__KETTLEWAY_IPC__.invoke(n, a).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, type: typeof error, error }),
      ),
    [name, args],
  );
// The selected tabs, and the "More" button naming a tab chosen from its menu (marked current).
const selectedTabs = () =>
  page.locator('[role="tab"][aria-selected="true"], .tab-more > button[aria-current="true"]').allTextContents();

describe('page', { timeout: TEST_MS }, () => {
  test('loads from the test host and starts on the wizard with an empty data folder', async () => {
    await open();
    await page.waitForFunction(() => window.location.hash === '#/wizard');
    const sidebar = page.getByRole('navigation', { name: 'Main' });
    assert.deepEqual(
      (await sidebar.getByRole('link').allTextContents()).map((t) => t.trim()),
      ['Server', 'Players', 'Content', 'World & Files', 'Networking', 'Backups', 'All Servers', 'Settings', 'Account'],
    );
    const titleBar = await page.locator('header.titlebar').boundingBox();
    assert.equal(titleBar.height, 44);
    const side = await sidebar.boundingBox();
    assert.equal(side.width, 300);
    // The start route replaced "/": "back" does not return to it.
    assert.equal(await page.evaluate(() => history.length - window.__historyAtLoad), 0);
  });

  test('a command goes through the bridge and back', async () => {
    await open();
    assert.deepEqual(await invoke('get_platform', {}), { ok: true, value: 'linux' });
    assert.deepEqual(await invoke('get_known_servers', {}), { ok: true, value: [] });
  });

  test('plugin calls of the test host: listen over server-sent events, dialogs cancelled', async () => {
    await open();
    const received = await page.evaluate(async () => {
      const ipc = window.__KETTLEWAY_IPC__;
      const seen = [];
      let heard;
      const first = new Promise((resolve) => (heard = resolve));
      const stop = await ipc.listen('download-progress', (payload) => {
        seen.push(payload);
        heard();
      });
      await ipc.invoke('plugin:event|emit', { event: 'download-progress', payload: { label: 'Java', percent: 5 } });
      // However long the event takes on a busy machine: the test's own limit holds this wait.
      await first;
      stop();
      return seen;
    });
    assert.deepEqual(received, [{ label: 'Java', percent: 5 }]);
    assert.deepEqual(await invoke('plugin:event|unlisten', { event: 'download-progress' }), { ok: true, value: null });
    assert.deepEqual(await invoke('plugin:dialog|open', { directory: true }), { ok: true, value: null });
  });

  test('an unknown command is rejected with its message as text', async () => {
    await open();
    assert.deepEqual(await invoke('no_such_command', {}), {
      ok: false,
      type: 'string',
      error: 'Command no_such_command not found',
    });
  });

  test('the token outlives the address it came in', async () => {
    await open('#/backups');
    await page.goto(`${URL_BASE}/#/world`);
    await page.reload();
    assert.deepEqual(await invoke('get_platform', {}), { ok: true, value: 'linux' });
  });

  test('places and tabs are addressed by the fragment', async () => {
    await open('#/players?tab=invites');
    await page.getByRole('heading', { level: 1, name: 'Players' }).waitFor();
    assert.deepEqual(await selectedTabs(), ['Invites']);
    await page.getByRole('button', { name: 'Invites', exact: true }).click();
    await page.getByRole('menu').screenshot({ path: path.join(ARTIFACTS, 'e2e-more-menu.png') });
    await page.getByRole('menuitem', { name: 'Permissions' }).click();
    assert.deepEqual(await selectedTabs(), ['Permissions']);
    assert.equal(await hash(), '#/players?tab=invites');
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-players.png') });

    await page.getByRole('link', { name: 'Server', exact: true }).click();
    assert.equal(await hash(), '#/server');
    await page.getByRole('heading', { level: 1, name: 'Server' }).waitFor();
    assert.deepEqual(await selectedTabs(), ['Overview']);
    assert.equal(await page.getByRole('link', { name: 'Server', exact: true }).getAttribute('aria-current'), 'page');

    await page.evaluate(() => {
      window.location.hash = '#/server?tab=console';
    });
    await page.waitForFunction(() => document.querySelector('[role="tab"][aria-selected="true"]')?.textContent === 'Console');

    await page.evaluate(() => {
      window.location.hash = '#content?tab=search';
    });
    await page.getByRole('heading', { level: 1, name: 'Content' }).waitFor();
    assert.deepEqual(await selectedTabs(), ['Mods & Plugins', 'Mods']);

    await page.evaluate(() => {
      window.location.hash = '#/no-such-place';
    });
    await page.waitForFunction(() => document.querySelector('main')?.childElementCount === 0);
    await page.getByRole('link', { name: 'World & Files' }).click();
    await page.getByRole('heading', { level: 1, name: 'World & Files' }).waitFor();
    await page.screenshot({ path: path.join(ARTIFACTS, 'e2e-world.png') });
  });
});
