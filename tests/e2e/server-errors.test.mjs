// A start's failure belongs to the server it came from: with a loopback listener on one server's
// game port, its start fails with the port error, which shows whole (wrapped, not cut short) at
// 800×600 and 1280 wide with an offer of the server's port editor, never while another server is
// selected (after switching or a reload), and goes once that server starts.
import assert from 'node:assert/strict';
import net from 'node:net';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import {
  TEST_MS,
  collectProblems,
  core,
  dropFakeServerFolder,
  fakeServerFolder,
  freePort,
  inSight,
  lendBrowser,
  pageUrl,
  screenshot,
  skipWithoutJar,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const made = [];
let blocker;

before(async () => {
  if (skipWithoutJar) return;
  made.push(await fakeServerFolder({ prefix: 'kw-e2e-errors-', name: 'Other', fakeProperties: '', ramMb: 256 }));
  // The last one made is the one selected.
  made.push(await fakeServerFolder({ prefix: 'kw-e2e-errors-', name: 'Blocked', fakeProperties: '', ramMb: 256 }));
});
after(async () => {
  blocker?.close();
  for (const { root, folder } of made) await dropFakeServerFolder(root, folder);
});

const portOf = (folder) => Number(/server-port=(\d+)/.exec(readFileSync(path.join(folder, 'server.properties'), 'utf8'))[1]);

for (const width of [800, 1280]) {
  test(`a port error stays with its server and shows whole at ${width} wide`, { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
    const [other, blocked] = made.map((m) => m.folder);
    await core('set_saved_server_folder', { folder: blocked });
    blocker = net.createServer();
    const port = portOf(blocked);
    await new Promise((resolve) => blocker.listen(port, '127.0.0.1', resolve));
    const browser = await lendBrowser();
    try {
      const page = await browser.newPage({ viewport: { width, height: 600 } });
      const problems = collectProblems(page, (msg) => msg.text().includes('already in use'));
      await page.goto(pageUrl('#/server'));
      const power = page.locator('.power-button');
      await power.filter({ hasText: 'Start' }).waitFor();
      await power.click();
      const error = page.getByText(`Port ${port} is already in use by another process`);
      await error.waitFor();
      // Whole: the end of the message is on screen, and no line of it is cut.
      // The line offers the port editor after the message.
      assert.match(await error.textContent(), /change this server's port in Server Properties\. Change port$/);
      const cut = await error.evaluate((el) => el.scrollWidth > el.clientWidth || el.scrollHeight > el.clientHeight);
      assert.equal(cut, false);
      const box = await error.boundingBox();
      assert.ok(box.x >= 0 && box.x + box.width <= width, 'the error lies within the window');
      await screenshot(page, `server-errors-port-${width}.png`);
      // The offer opens the Status card's port editor, holding the port, on the server's Overview.
      await page.locator('.server-failure').getByRole('button', { name: 'Change port' }).click();
      const editor = page.getByRole('region', { name: 'Status' }).getByRole('textbox', { name: 'Port' });
      await editor.waitFor();
      assert.equal(await editor.inputValue(), String(port));
      assert.match(page.url(), /#\/server\?tab=overview$/);
      await screenshot(page, `server-errors-port-editor-${width}.png`);
      await editor.press('Escape');

      // Another server, started and running: the error is not beside its Stop button.
      const choose = async (name) => {
        await page.locator('.switcher-button').click();
        await page.getByRole('menuitem', { name: new RegExp(`^${name}`) }).click();
        await page.locator('.switcher-name').filter({ hasText: name }).waitFor();
      };
      await choose('Other');
      assert.equal(await error.count(), 0);
      await power.filter({ hasText: 'Start' }).click();
      await power.filter({ hasText: 'Stop' }).waitFor();
      assert.equal(await page.getByText('already in use').count(), 0);
      await screenshot(page, `server-errors-other-${width}.png`);
      await page.reload();
      await power.filter({ hasText: 'Stop' }).waitFor();
      assert.equal(await page.getByText('already in use').count(), 0);

      // Back to the server it came from; its own start, once the port is free, takes it away.
      await choose('Blocked');
      await new Promise((resolve) => blocker.close(resolve));
      blocker = null;
      await power.filter({ hasText: 'Start' }).click();
      await power.filter({ hasText: 'Stop' }).waitFor();
      assert.equal(await page.getByText('already in use').count(), 0);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      if (blocker) await new Promise((resolve) => blocker.close(resolve));
      blocker = null;
      for (const folder of [other, blocked]) {
        if (await core('is_server_running', { folder })) {
          await core('stop_server', { folder });
          await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
        }
      }
    }
  });
}

// A server whose game port is the RCON port of another: refused only while that one runs, on its
// card on All Servers too, where the error offers the port editor; a new port takes the error away
// from the card and the title bar, and the server starts.
test('ports that meet a running server\'s refuse a start on its card, and "Change port" mends it, at 800×600', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const [other, blocked] = made.map((m) => m.folder);
  const meeting = portOf(other) + 10;
  await core('set_server_properties', { folder: blocked, entries: [{ key: 'server-port', value: String(meeting) }] });
  const browser = await lendBrowser();
  try {
    await startUntilReady(other);
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page, (msg) => msg.text().includes('Change one of their ports'));
    await page.goto(pageUrl('#/all-servers'));
    const card = page.getByRole('article', { name: 'Blocked' });
    await card.getByRole('button', { name: 'Start' }).click();
    const error = card.locator('.server-failure');
    await error.waitFor();
    assert.equal(await error.textContent(), `Blocked's game port ${meeting} is the RCON port of Other (${other}). Change one of their ports. Change port`);
    await error.scrollIntoViewIfNeeded();
    const box = await error.boundingBox();
    assert.ok(box.x >= 0 && box.x + box.width <= 800, 'the error lies within the window');
    await screenshot(page, 'server-errors-clash-card-800.png');

    await error.getByRole('button', { name: 'Change port' }).click();
    const editor = page.getByRole('region', { name: 'Status' }).getByRole('textbox', { name: 'Port' });
    await editor.waitFor();
    assert.equal(await editor.inputValue(), String(meeting));
    assert.match(await page.locator('.titlebar-error').textContent(), /Change one of their ports\./);
    await editor.fill(String(await freePort()));
    await editor.press('Enter');
    await page.getByText(/^Port updated\./).waitFor();
    assert.equal(await page.locator('.titlebar-error').count(), 0);
    await screenshot(page, 'server-errors-clash-mended-800.png');
    // A confirmation alone goes by itself.
    await page.getByText(/^Port updated\./).waitFor({ state: 'detached' });
    const power = page.locator('.power-button');
    await power.filter({ hasText: 'Start' }).click();
    await power.filter({ hasText: 'Stop' }).waitFor();
    assert.equal(await page.getByText('Change one of their ports').count(), 0);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    for (const folder of [other, blocked]) {
      if (await core('is_server_running', { folder })) {
        await core('stop_server', { folder });
        await waitUntil('the server to stop', async () => (await core('is_server_running', { folder })) === false);
      }
    }
  }
});

// A port another server has (running or not) is said beside the field when it is saved, and kept;
// a start while that server runs is refused once, in the content area beside the sidebar (which
// keeps its place), and on All Servers at the title bar alone.
test("a port another server has is said when it is saved, and a start it stops is said once, at 800×600", { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const [other, blocked] = made.map((m) => m.folder);
  const own = portOf(blocked);
  const taken = portOf(other);
  await core('set_saved_server_folder', { folder: blocked });
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page, (msg) => msg.text().includes('already in use'));
    await page.goto(pageUrl('#/server?tab=overview'));
    const status = page.getByRole('region', { name: 'Status' });
    await status.getByRole('button', { name: 'Change port' }).click();
    const editor = status.getByRole('textbox', { name: 'Port' });
    await editor.fill(String(taken));
    await editor.press('Enter');
    const said = status.getByText(`Port ${taken} is also the game port of Other (${other}).`, { exact: false });
    await said.waitFor();
    assert.equal(portOf(blocked), taken, 'the port is kept');
    await screenshot(page, 'server-errors-clash-saved-800.png');

    await startUntilReady(other);
    const sidebar = page.getByRole('navigation', { name: 'Main' });
    const before = await sidebar.boundingBox();
    await page.locator('.power-button').filter({ hasText: 'Start' }).click();
    const refusal = page.getByText(`Port ${taken} is already in use by another server you're running in Kettleway`);
    await refusal.waitFor();
    assert.equal(await refusal.count(), 1);
    const box = await refusal.boundingBox();
    assert.ok(box.x >= before.x + before.width, 'the refusal is beside the sidebar, not over the window');
    assert.deepEqual(await sidebar.boundingBox(), before, 'the sidebar keeps its place');
    assert.equal(await sidebar.evaluate((n) => n.scrollHeight > n.clientHeight), false, 'the sidebar has no scroll bar');
    await screenshot(page, 'server-errors-clash-start-800.png');

    // The title bar's answer stays at the title bar on All Servers, and is not said again on the card.
    await page.getByRole('link', { name: 'All Servers' }).click();
    await page.getByRole('article', { name: 'Blocked' }).waitFor();
    assert.equal(await page.locator('.titlebar-error.server-failure').filter({ has: refusal }).count(), 1);
    assert.equal(await refusal.count(), 1, 'said once');
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await core('set_server_properties', { folder: blocked, entries: [{ key: 'server-port', value: String(own) }] });
    await stopAndWait(other);
  }
});

// A refusal because another server runs goes when that server stops, from every view and from the
// server's card, with no click; one that is still true can be dismissed, and the focus stays on the
// power button.
test(
  'a start refused while another server runs is taken back when it stops, and can be dismissed, at 800×600',
  { skip: skipWithoutJar, timeout: TEST_MS },
  async () => {
    const [other, blocked] = made.map((m) => m.folder);
    const own = portOf(blocked);
    const taken = portOf(other);
    await core('set_server_properties', {
      folder: blocked,
      entries: [{ key: 'server-port', value: String(taken) }],
    });
    await core('set_saved_server_folder', { folder: blocked });
    const browser = await lendBrowser();
    try {
      const page = await browser.newPage({
        viewport: { width: 800, height: 600 },
      });
      const problems = collectProblems(page, (msg) => msg.text().includes('already in use'));
      await startUntilReady(other);
      await page.goto(pageUrl('#/server?tab=overview'));
      const power = page.locator('.power-button');
      const strip = page.locator('.titlebar-error.server-failure');
      await power.filter({ hasText: 'Start' }).click();
      await strip
        .getByText(`Port ${taken} is already in use by another server you're running in Kettleway (Other)`)
        .waitFor();

      await stopAndWait(other);
      await strip.waitFor({ state: 'detached' });
      await page.getByRole('link', { name: 'All Servers' }).click();
      await page.getByRole('article', { name: 'Other' }).waitFor();
      assert.equal(await page.getByRole('article', { name: 'Blocked' }).locator('.server-failure').count(), 0, 'gone from the card too');
      await page.reload();
      await page.getByRole('article', { name: 'Blocked' }).waitFor();
      assert.equal(await page.getByText('already in use').count(), 0);
      await screenshot(page, 'server-errors-cause-gone-800.png');

      // Still true: the user puts it away.
      await startUntilReady(other);
      await page.goto(pageUrl('#/server?tab=overview'));
      await power.filter({ hasText: 'Start' }).click();
      await strip.waitFor();
      await screenshot(page, 'server-errors-dismissable-800.png');
      await strip.getByRole('button', { name: 'Dismiss' }).press('Enter');
      await strip.waitFor({ state: 'detached' });
      assert.equal(await power.evaluate((el) => el === document.activeElement), true, 'the focus is on the power button');
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
      await core('set_server_properties', {
        folder: blocked,
        entries: [{ key: 'server-port', value: String(own) }],
      });
      await stopAndWait(other);
    }
  },
);

// The title bar's answers show at the title bar in every view: on All Servers, where the selected
// server's card may lie below the fold, its refused start is said at the top, in sight, once. A
// card's own refusal is said on its card alone and can be dismissed there, the focus going back to
// the card's power button.
test("on All Servers the title bar's refused start is said at the top, and a card's can be dismissed, at 800×600", { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  const [other, blocked] = made.map((m) => m.folder);
  const own = portOf(blocked);
  const taken = portOf(other);
  await core('set_server_properties', { folder: blocked, entries: [{ key: 'server-port', value: String(taken) }] });
  await core('set_saved_server_folder', { folder: blocked });
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page, (msg) => msg.text().includes('already in use'));
    await startUntilReady(other);
    await page.goto(pageUrl('#/all-servers'));
    const card = page.getByRole('article', { name: 'Blocked' });
    await card.getByRole('button', { name: 'Start' }).waitFor();
    const said = `Port ${taken} is already in use by another server you're running in Kettleway (Other)`;
    const strip = page.locator('.titlebar-error.server-failure');
    await page.locator('.power-button').filter({ hasText: 'Start' }).click();
    await strip.getByText(said).waitFor();
    assert.ok(await inSight(strip), 'the refusal is in sight');
    assert.equal(await page.getByText(said).count(), 1, 'said once');
    await screenshot(page, 'server-errors-titlebar-all-servers-800.png');

    // The card's own Start: its answer on the card, and none at the top.
    await card.getByRole('button', { name: 'Start' }).click();
    const onCard = card.locator('.server-failure');
    await onCard.getByText(said).waitFor();
    assert.equal(await strip.count(), 0, 'not at the top');
    assert.equal(await page.getByText(said).count(), 1, 'said once');
    await onCard.scrollIntoViewIfNeeded();
    await screenshot(page, 'server-errors-card-dismissable-800.png');
    await onCard.getByRole('button', { name: 'Dismiss' }).press('Enter');
    await onCard.waitFor({ state: 'detached' });
    assert.equal(
      await card.getByRole('button', { name: 'Start' }).evaluate((el) => el === document.activeElement),
      true,
      "the focus is on the card's Start",
    );
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await core('set_server_properties', { folder: blocked, entries: [{ key: 'server-port', value: String(own) }] });
    await stopAndWait(other);
  }
});
