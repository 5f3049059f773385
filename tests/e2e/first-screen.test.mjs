// A new user's first screens, on a test host of its own with an empty data folder, in a window of
// 800x600: the first screen offers both creating a server and adding one already on the disk, and
// the folder picked is adopted from there; then Networking's Enable, with no router answering on
// loopback, shows its failure in sight. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import dgram from 'node:dgram';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, inSight, launchBrowser, screenshot, startHost } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
let host;
let browser;
let work;
let silent;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-first-'));
  // A router that never answers the search.
  silent = dgram.createSocket('udp4');
  await new Promise((resolve) => silent.bind(0, '127.0.0.1', resolve));
  host = await startHost({
    endpoints: { ssdp: `127.0.0.1:${silent.address().port}` },
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  silent?.close();
  if (work) rmSync(work, { recursive: true, force: true });
});

describe('first screens', () => {
  test('the first screen offers adding a server already on the disk, and adopts it', { timeout: TEST_MS }, async () => {
    const folder = path.join(work, 'Old Vanilla');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'minecraft_server.1.20.1.jar'), '');
    writeFileSync(path.join(folder, 'server.properties'), 'server-port=25565\n');
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const problems = collectProblems(page);
    await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
      route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify(folder),
      }),
    );
    try {
      await page.goto(host.pageUrl());
      await page.waitForFunction(() => window.location.hash === '#/wizard');
      const adopt = page.getByRole('button', {
        name: 'Add a server I already have',
      });
      await adopt.waitFor();
      assert.ok(await inSight(adopt));
      assert.ok(await inSight(page.getByRole('heading', { name: 'Create New Server' })));
      await screenshot(page, 'first-screen-both-offers.png');
      await adopt.click();
      const dialog = page.getByRole('dialog');
      await dialog.getByLabel('Minecraft version').fill('1.20.1');
      await dialog.getByRole('checkbox').check();
      await dialog.getByRole('button', { name: 'Add Server' }).click();
      await page.waitForFunction(() => window.location.hash === '#/server');
      assert.deepEqual(await host.core('get_known_servers'), [folder]);
      assert.equal(await host.core('get_saved_server_folder'), folder);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test("Networking's Enable shows a router's silence in sight", { timeout: TEST_MS }, async () => {
    const folder = path.join(work, 'Forwarded');
    mkdirSync(folder);
    writeFileSync(path.join(folder, 'server.properties'), 'server-port=25566\n');
    await host.core('set_saved_server_folder', { folder });
    const context = await browser.newContext({ viewport: VIEWPORT });
    const page = await context.newPage();
    const problems = collectProblems(page);
    try {
      await page.goto(host.pageUrl('#/networking'));
      const forwarding = page.getByRole('region', {
        name: /Let friends connect automatically/,
      });
      const enable = forwarding.getByRole('button', {
        name: 'Enable',
        exact: true,
      });
      await enable.scrollIntoViewIfNeeded();
      await enable.click();
      const failure = forwarding.getByText(/SSDP timed out/);
      await failure.waitFor();
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      assert.ok(await inSight(failure), 'the failure is in sight');
      // With the next step a new user can take (said by the page's one live region, not by the line).
      const line = forwarding.locator('.text-danger', { hasText: /SSDP timed out/ });
      assert.match(await line.textContent(), /Turn on UPnP in your router's settings and press Enable again/);
      await screenshot(page, 'first-screen-ssdp-timeout.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
