// The dialogs that add and clone servers, each opened from a fresh start of the page before any
// other view, on a test host of its own, in a window of 800x600: each is laid out with its own
// styles (a field's label above its control, a warning marked, the buttons in a row), each has a
// button that leaves it whatever state it is in, nothing marks a fault before the user did
// anything, the buttons keep their place while the user fills the form, and every control lies
// inside its dialog. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ARTIFACTS, TEST_MS, collectProblems, dialogOverflow, launchBrowser, screenshot, startHost } from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
let host;
let browser;
let work;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  work = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-dialogs-'));
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
  if (work) rmSync(work, { recursive: true, force: true });
});

/** A new page at 800x600 whose system folder dialog answers `folder`. */
async function freshPage(folder) {
  const context = await browser.newContext({ viewport: VIEWPORT });
  const page = await context.newPage();
  const problems = collectProblems(page);
  await page.route(/\/ipc\/plugin%3Adialog%7Copen$/, (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(folder()) }),
  );
  return { context, page, problems };
}

/**
 * What is wrong with the open dialog's layout: a field whose control sits on its label's line, a
 * warning in the colour of the text around it, a fault marked before anything was done, buttons
 * not laid out in a row, and no button that leaves the dialog.
 */
const dialogProblems = (page) =>
  page.getByRole('dialog').evaluate((dialog) => {
    const found = [];
    const colour = (el) => getComputedStyle(el).color;
    for (const label of dialog.querySelectorAll('label')) {
      const control = label.querySelector('select, input:not([type="checkbox"]):not([type="radio"]), textarea');
      if (!control) continue;
      const range = document.createRange();
      range.selectNodeContents(label.firstChild);
      const text = range.getBoundingClientRect();
      if (control.getBoundingClientRect().top < text.bottom - 1) found.push(`"${label.textContent.trim().slice(0, 30)}" shares its line with its control`);
    }
    for (const warning of dialog.querySelectorAll('[class*="warning"]')) {
      if (colour(warning) === colour(dialog)) found.push(`the warning "${warning.textContent.trim().slice(0, 30)}" is not marked`);
    }
    for (const actions of dialog.querySelectorAll('.dialog-actions')) {
      if (getComputedStyle(actions).display !== 'flex') found.push('the buttons are not laid out in a row');
    }
    const leaves = [...dialog.querySelectorAll('button')].filter((b) => /^(Cancel|Close|Done|Got it)$/.test((b.getAttribute('aria-label') ?? b.textContent).trim()));
    if (leaves.length === 0) found.push('no button leaves the dialog');
    return found;
  });

describe('dialogs from a fresh start', () => {
  test('the first screen\'s "Add This Server" is laid out, keeps its buttons still and can be left in every state', { timeout: TEST_MS }, async () => {
    const bare = path.join(work, 'Bare Folder');
    mkdirSync(bare);
    let picked = bare;
    const { context, page, problems } = await freshPage(() => picked);
    try {
      await page.goto(host.pageUrl());
      await page.waitForFunction(() => window.location.hash === '#/wizard');
      const adopt = page.getByRole('button', { name: 'Add a server I already have' });
      await adopt.click();
      const dialog = page.getByRole('dialog', { name: 'Add This Server' });
      await dialog.getByText('No server jar found in that folder.').waitFor();
      assert.deepEqual(await dialogProblems(page), []);
      assert.deepEqual(await dialogOverflow(page), []);
      await screenshot(page, 'dialog-add-this-server.png');

      // Filling the form moves neither button.
      const buttons = dialog.locator('.dialog-actions button');
      const places = () => buttons.evaluateAll((els) => els.map((b) => [b.textContent, Math.round(b.getBoundingClientRect().top), Math.round(b.getBoundingClientRect().left)]));
      const before = await places();
      await dialog.getByLabel('Minecraft version').pressSequentially('1.20.1');
      assert.deepEqual(await places(), before, 'typing the version moves no button');
      await dialog.getByRole('checkbox').check();
      assert.deepEqual(await places(), before, 'accepting the EULA moves no button');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });

      // What is not a version is refused with words, and the dialog stays with what was typed.
      const withJar = path.join(work, 'With Jar');
      mkdirSync(withJar);
      writeFileSync(path.join(withJar, 'server.jar'), '');
      picked = withJar;
      await adopt.click();
      await dialog.getByLabel('Minecraft version').fill('.2');
      await dialog.getByRole('checkbox').check();
      await dialog.getByRole('button', { name: 'Add Server' }).click();
      await dialog.getByText('".2" is not a Minecraft version. Enter one such as 1.21.1.').waitFor();
      assert.equal(await dialog.getByLabel('Minecraft version').inputValue(), '.2');
      assert.equal(existsSync(path.join(withJar, 'eula.txt')), false, 'nothing was written');
      await screenshot(page, 'dialog-add-this-server-not-a-version.png');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });

      // A folder that cannot be scanned: the failure is said and a button leaves the dialog.
      picked = path.join(work, 'Gone Meanwhile');
      await adopt.click();
      await dialog.locator('.text-danger').waitFor();
      assert.deepEqual(await dialogProblems(page), []);
      await screenshot(page, 'dialog-add-this-server-scan-failed.png');
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('"Add a Server" and "Clone" opened first in a fresh page are laid out and can be left; Clone marks no fault before a choice', { timeout: TEST_MS }, async () => {
    const known = path.join(work, 'Known');
    mkdirSync(known);
    writeFileSync(path.join(known, 'minecraft_server.1.20.1.jar'), '');
    writeFileSync(path.join(known, 'eula.txt'), 'eula=true\n');
    await host.core('import_existing_server', { folder: known, platform: 'vanilla', mcVersion: '1.20.1' });
    await host.core('set_saved_server_folder', { folder: known });
    const { context, page, problems } = await freshPage(() => work);
    try {
      await page.goto(host.pageUrl('#/all-servers'));
      await page.getByRole('button', { name: 'New Server' }).click();
      const adding = page.getByRole('dialog', { name: 'Add a Server' });
      await adding.waitFor();
      assert.deepEqual(await dialogProblems(page), []);
      assert.deepEqual(await dialogOverflow(page), []);
      await screenshot(page, 'dialog-add-a-server.png');
      await adding.getByRole('button', { name: 'Cancel' }).click();
      await adding.waitFor({ state: 'detached' });

      await page.getByRole('button', { name: 'Clone' }).click();
      const clone = page.getByRole('dialog', { name: 'Clone "Known"' });
      const none = clone.getByText('No folder selected yet. Click above to choose where the clone goes.');
      await none.waitFor();
      const [said, text] = await none.evaluate((p) => [getComputedStyle(p).color, getComputedStyle(p.closest('.modal')).color]);
      const danger = await page.evaluate(() => {
        const probe = document.createElement('p');
        probe.className = 'text-danger';
        document.body.append(probe);
        const c = getComputedStyle(probe).color;
        probe.remove();
        return c;
      });
      assert.notEqual(said, danger, `before any choice the line is not marked as a fault (${said}, the text ${text})`);
      assert.deepEqual(await dialogProblems(page), []);
      await screenshot(page, 'dialog-clone.png');
      await clone.getByRole('button', { name: 'Cancel' }).click();
      await clone.waitFor({ state: 'detached' });
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
