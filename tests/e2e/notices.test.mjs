// The notices have a place of their own: with the two start-up notices up (the relay migration's,
// raised because the migration turned a server's relay off, and the feedback invitation, which
// comes in the sidebar and moves nothing in the view) and then the crash notice, the console's Send
// and Help, "Restart Now", the page's title and its tabs take their own clicks in the 800×600
// window, and no notice lies over any control at 800×600 or 1280×720. The relay's and the crash
// notice fold to the newest and a line that counts the other; the migration's notice opens
// Settings → Server; a passing "saved" notice floats beside the crash notice, hiding nothing. A host
// of the test's own, so that the migration runs on a data folder made for it.
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { after, test } from 'node:test';
import { JAR, TEST_MS, chosenTab, clickUncovered, collectProblems, consoleAnswers, freePort, holdPageClock, lendBrowser, screenshot, serverPid, alive, skipWithoutJar, startHost, waitUntil } from './support.mjs';

const root = mkdtempSync(path.join(os.tmpdir(), 'kw-e2e-notices-'));
const data = path.join(root, 'data');
const folder = path.join(root, 'Noticed');
let host;
after(async () => {
  const pid = serverPid(folder);
  if (pid && alive(pid)) process.kill(pid, 'SIGKILL');
  await host?.stop();
  rmSync(root, { recursive: true, force: true });
});

/** The controls (buttons, inputs, links, tabs) that a notice's box lies over; none is the answer wanted. */
const coveredControls = (page) =>
  page.evaluate(() => {
    const boxes = [...document.querySelectorAll('.notice-area, .feedback-invite')].map((n) => n.getBoundingClientRect());
    const over = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
    return [...document.querySelectorAll('button, input, select, a, [role="tab"], h1')]
      .filter((el) => !el.closest('.notice-area, .feedback-invite'))
      .filter((el) => {
        // What shows of the control: its box clipped by every scrolling box around it.
        let [left, top, right, bottom] = (({ left, top, right, bottom }) => [left, top, right, bottom])(el.getBoundingClientRect());
        for (let up = el.parentElement; up; up = up.parentElement) {
          if (getComputedStyle(up).overflowY === 'visible') continue;
          const c = up.getBoundingClientRect();
          [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
        }
        const shown = { left, top, right, bottom };
        return right > left && bottom > top && boxes.some((b) => over(b, shown));
      })
      .map((el) => el.outerHTML.slice(0, 80));
  });

test('notices cover no control, and the migration notice comes only after a server was turned off', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  mkdirSync(data, { recursive: true });
  mkdirSync(folder);
  copyFileSync(JAR, path.join(folder, 'server.jar'));
  writeFileSync(path.join(folder, 'eula.txt'), 'eula=true\n');
  writeFileSync(path.join(folder, 'server.properties'), `server-port=${await freePort()}\n`);
  writeFileSync(path.join(folder, 'fake-server.properties'), '');

  // A first start of a fresh installation: nothing to turn off, so nothing to tell.
  host = await startHost({ dataDir: data, args: ['--background-tasks'] });
  const settingsFile = path.join(data, 'kettleway-settings.json');
  const migrated = () => existsSync(settingsFile) && JSON.parse(readFileSync(settingsFile, 'utf8')).farlink_default_off_migration_done === true;
  await waitUntil('the migration of the fresh installation', migrated);
  assert.equal(await host.core('take_farlink_migration_notice'), false);
  await host.core('set_saved_server_folder', { folder });
  await host.core('set_server_ram_mb', { folder, ramMb: 256 });
  await host.core('set_farlink_enabled', { folder, enabled: true });
  await host.stop();

  // The migration again, as on an installation from before it, with this server's relay on.
  const settings = JSON.parse(readFileSync(settingsFile, 'utf8'));
  settings.farlink_default_off_migration_done = false;
  writeFileSync(settingsFile, JSON.stringify(settings));
  host = await startHost({ dataDir: data, args: ['--background-tasks'] });
  await waitUntil('the relay turned off', async () => (await host.core('get_farlink_enabled', { folder })) === false);

  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    await page.clock.install();
    await page.goto(host.pageUrl('#/server?tab=console'));
    await page.getByText('Farlink (remote control from the website) now defaults to off').waitFor();
    await page.getByText('Using Kettleway? Email').waitFor();
    assert.equal(await page.locator('.notice-area').getByText('Using Kettleway? Email').count(), 0);
    assert.equal(await host.core('start_server', { folder }), null);
    await page.getByRole('button', { name: 'Stop' }).waitFor();
    await screenshot(page, 'notices-startup-console-800.png');
    assert.deepEqual(await coveredControls(page), []);

    // Clicks that a control covered by a notice would not take.
    await page.getByLabel('Console command').fill('list');
    await clickUncovered(page.getByRole('button', { name: 'Send', exact: true }));
    await clickUncovered(page.getByRole('button', { name: 'Help' }), { trial: true });

    await page.evaluate(() => (window.location.hash = '#/server?tab=automations'));
    const restartNow = page.getByRole('button', { name: 'Restart Now' });
    await clickUncovered(restartNow, { trial: true });
    await screenshot(page, 'notices-startup-automations-800.png');
    assert.deepEqual(await coveredControls(page), []);

    // The crash notice with the start-up notices still up: the title and the tabs take their clicks.
    await page.evaluate(() => (window.location.hash = '#/server?tab=console'));
    // Asked once its console answers; the server may go before it answers the crash: the crash
    // notice below is what tells.
    await consoleAnswers(folder, host.core);
    await host.core('send_server_command', { folder, command: 'fake crash' }).catch((e) => e);
    await page.getByText('An error occurred. Server has stopped.').waitFor();
    await clickUncovered(page.getByRole('heading', { name: 'Server', level: 1 }));
    await clickUncovered(page.getByRole('tab', { name: 'Overview' }));
    await page.getByRole('tab', { name: 'Overview', selected: true }).waitFor();
    await screenshot(page, 'notices-crash-800.png');
    assert.deepEqual(await coveredControls(page), []);

    // Three notices fold to the newest (the crash) and one line that counts the others.
    const area = page.locator('.notice-area');
    const height = (await area.boundingBox()).height;
    assert.ok(height <= 150, `the notices take ${height} of 600 px`);
    assert.equal(await area.getByText('1 more notice').count(), 1);
    await clickUncovered(area.getByRole('button', { name: 'Show all' }));
    await screenshot(page, 'notices-unfolded-800.png');
    assert.deepEqual(await coveredControls(page), []);

    // The relay's notice goes where it says.
    await clickUncovered(area.getByRole('button', { name: 'Open Settings → Server' }));
    await chosenTab(page, 'Server').waitFor();
    await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
    await page.getByText('Farlink (remote control from the website) now defaults to off').waitFor({ state: 'detached' });
    const relaySwitch = page.getByLabel('Allow remote control of this server from the website');
    await waitUntil('the relay switch in sight', async () => {
      const box = await relaySwitch.boundingBox();
      return box !== null && box.y >= 0 && box.y + box.height <= 600;
    });
    await screenshot(page, 'notices-relay-settings-800.png');

    // A passing notice floats beside the crash notice, over neither it nor the strip's fold. The
    // page's clock stands still from here, once the view is in (its script comes in on the page's
    // time): the notice stays while the test looks at it.
    await page.evaluate(() => (window.location.hash = '#/world?tab=settings'));
    const save = page.getByRole('button', { name: 'Save', exact: true });
    await save.waitFor();
    await holdPageClock(page);
    await clickUncovered(save);
    const passing = page.locator('.passing-notices').getByText('server.properties saved.');
    await passing.waitFor();
    await area.getByText('An error occurred. Server has stopped.').waitFor();
    assert.equal(await area.getByRole('button', { name: 'Show all' }).count(), 0);
    const [strip, floating] = [await area.boundingBox(), await passing.boundingBox()];
    assert.ok(floating.y >= strip.y + strip.height, JSON.stringify({ strip, floating }));
    await screenshot(page, 'notices-crash-saved-800.png');
    assert.deepEqual(await coveredControls(page), []);

    await page.setViewportSize({ width: 1280, height: 720 });
    await screenshot(page, 'notices-crash-1280.png');
    assert.deepEqual(await coveredControls(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
});

test('the feedback invitation comes beside the places and moves nothing in the view or the sidebar', { timeout: TEST_MS }, async () => {
  const own = await startHost({ dataDir: path.join(root, 'fresh') });
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    await page.goto(own.pageUrl('#/settings'));
    await page.getByRole('heading', { name: 'Settings', level: 1 }).waitFor();
    const places = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('h1, [role="tab"], .side-link, main button')].map(
          (el) => `${el.textContent} ${Math.round(el.getBoundingClientRect().top)}`,
        ),
      );
    const before = await places();
    await page.getByText('Using Kettleway? Email').waitFor();
    assert.deepEqual(await places(), before);
    await screenshot(page, 'notices-feedback-800.png');
    assert.deepEqual(await coveredControls(page), []);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await own.stop();
  }
});

test('a passing notice floats over the view: nothing moves, and it hides neither the button pressed nor the strip', { timeout: TEST_MS }, async () => {
  const own = await startHost({ dataDir: path.join(root, 'passing') });
  const world = path.join(root, 'Passing');
  mkdirSync(world);
  writeFileSync(path.join(world, 'server.properties'), 'server-port=25565\nmotd=A world\n');
  await own.core('set_saved_server_folder', { folder: world });
  const browser = await lendBrowser();
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const problems = collectProblems(page);
    await page.clock.install();
    await page.goto(own.pageUrl('#/world?tab=settings'));
    await page.getByRole('heading', { name: 'World', level: 1 }).waitFor();
    const save = page.getByRole('button', { name: 'Save', exact: true });
    await save.waitFor();
    // The heading, the tabs and the view's buttons, each with its place.
    const places = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('h1, [role="tab"], main button')].map((el) => {
          const r = el.getBoundingClientRect();
          return { name: el.textContent, x: r.left, y: r.top };
        }),
      );
    const moved = (now, then) => Math.max(...now.map((p, i) => Math.abs(p.x - then[i].x) + Math.abs(p.y - then[i].y)));
    await save.scrollIntoViewIfNeeded();
    const before = await places();
    // The page's clock stands still while the test looks at the notice, which passes by itself.
    await holdPageClock(page);
    await save.click();
    const passing = page.locator('.notice').filter({ hasText: 'server.properties saved.' });
    await passing.waitFor();
    assert.equal(await page.locator('.notice-area').count(), 0);
    const during = await places();
    assert.deepEqual(during.map((p) => p.name), before.map((p) => p.name));
    assert.equal(moved(during, before), 0);
    await screenshot(page, 'notices-passing-800.png');

    // Over the content area only, and clear of the button just pressed.
    const box = await passing.boundingBox();
    const main = await page.locator('main').boundingBox();
    const saveBox = await save.boundingBox();
    const over = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
    assert.ok(box.x >= main.x && box.y >= main.y && box.x + box.width <= main.x + main.width && box.y + box.height <= main.y + main.height, JSON.stringify({ box, main }));
    assert.ok(!over(box, saveBox), JSON.stringify({ box, saveBox }));
    await page.clock.resume();
    await passing.waitFor({ state: 'detached' });
    assert.equal(moved(await places(), before), 0);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
    await own.stop();
  }
});
