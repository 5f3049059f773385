// The console, players and diagnostics views against the real core and the fake game server: the
// console sends "/op Steve" as "op Steve" and shows the reply; the Players page's Refresh lists a
// player whom the log never showed joining, and it bans a player who is online (the server rewrites
// its ban file); the Auto Debugger lists a coded finding the server printed; error and warning
// lines are readable in both themes; and after a flood of 20,000 lines the console holds the
// newest 500 and takes typing.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  URL_BASE,
  TEST_MS,
  collectProblems,
  consoleAnswers,
  core,
  fakeServerSuite,
  pageUrl,
  recordSaid,
  said,
  screenshot,
  skipWithoutJar as skip,
  waitUntil,
} from './support.mjs';

/** Whether the core has a body for the command yet. */
async function bound(name, args) {
  try {
    await core(name, args);
    return true;
  } catch (e) {
    if (String(e).includes(`Command ${name} not found`)) return false;
    throw e;
  }
}

const readJson = (name) => {
  try {
    return JSON.parse(readFileSync(path.join(suite.folder, name), 'utf8'));
  } catch {
    return [];
  }
};

/**
 * The contrast ratio (WCAG) of an element's text against what is behind it: its own and its
 * ancestors' backgrounds laid over one another. Runs in the page.
 */
function contrastOnScreen(el) {
  const rgba = (text) => {
    const [r, g, b, a = 1] = text.match(/[\d.]+/g).map(Number);
    return { r, g, b, a };
  };
  const layers = [];
  for (let e = el; e; e = e.parentElement) {
    const bg = rgba(getComputedStyle(e).backgroundColor);
    if (bg.a > 0) layers.push(bg);
    if (bg.a === 1) break;
  }
  let under = { r: 255, g: 255, b: 255 };
  for (const l of layers.reverse())
    under = { r: l.r * l.a + under.r * (1 - l.a), g: l.g * l.a + under.g * (1 - l.a), b: l.b * l.a + under.b * (1 - l.a) };
  const lum = ({ r, g, b }) => {
    const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const [a, b] = [lum(rgba(getComputedStyle(el).color)), lum(under)].sort((x, y) => y - x);
  return (a + 0.05) / (b + 0.05);
}

const suite = fakeServerSuite({
  prefix: 'kw-e2e-console-',
  name: 'bravo',
  // Steve is online from the start with no join line in the log: only the server's answer to `list` tells of him.
  fakeProperties: 'players=Steve\nready.1=fake join Alex\nready.2=fake chat Alex hello there\n',
  ramMb: 128,
});

describe('console, players and diagnostics', () => {
  test('console command, a ban, a diagnosis and a flood', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const context = await browser.newContext({ viewport: { width: 1280, height: 860 } });
    // Only the test host is reached: the player avatars' outside service is refused here.
    await context.route(
      (url) => !url.href.startsWith(URL_BASE),
      (route) => route.abort(),
    );
    await recordSaid(context);
    const page = await context.newPage();
    // Refused requests are answers, not faults: outside images as well as commands the core lacks.
    const problems = collectProblems(page, (msg) => msg.text().includes('net::ERR_FAILED'));
    const shot = (name) => screenshot(page, name, { fullPage: false });
    const go = (where) => page.goto(pageUrl(`#${where}`));
    const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
    const consoleInput = () => page.getByRole('textbox', { name: 'Console command' });
    const consoleLines = () => page.locator('.console-area .console-line');

    try {
      await go('/server?tab=console');
      await page.locator('.titlebar').getByText('bravo', { exact: true }).waitFor();
      await power('Start').click();
      await consoleLines().filter({ hasText: '<Alex> hello there' }).waitFor();
      // Started by the page, the server shows running well before its console listens.
      await consoleAnswers(folder);
      await page.waitForFunction(() => !document.querySelector('input[aria-label="Console command"]')?.disabled);

      // "/op Steve" goes out as "op Steve"; the server's reply is shown.
      await consoleInput().fill('/op Steve');
      await consoleInput().press('Enter');
      await page.locator('.console-result').filter({ hasText: 'Made Steve a server operator' }).waitFor();
      assert.equal(await consoleInput().inputValue(), '');
      assert.ok(readJson('ops.json').some((e) => e.name === 'Steve'));
      await consoleInput().fill('hello from the console');
      await page.getByRole('button', { name: 'Send', exact: true }).click();
      await page.locator('.console-result').filter({ hasText: 'Sent: say hello from the console.' }).waitFor();
      await consoleLines().filter({ hasText: '[Rcon] hello from the console' }).waitFor();
      await shot('e2e-console.png');

      // Chat view from the same lines.
      await page.getByRole('button', { name: 'Chat', exact: true }).click();
      await page.locator('.chat-log').getByText('hello there').waitFor();
      await shot('e2e-console-chat.png');

      // The Players page: Alex, who joined in the log, is online, and so is Steve, online before the
      // page opened, whom only the server's answer to `list` tells of: the tab asks as it opens, so
      // the roster may go straight to both. Refresh asks again and says who is online. A ban asked
      // in the dialog reaches the server's ban file.
      await go('/players');
      const row = page.locator('.players-row').filter({ hasText: 'Alex' });
      await page.getByRole('heading', { name: 'Online (2)' }).waitFor();
      assert.deepEqual(await page.locator('.players-name').allTextContents(), ['Alex', 'Steve']);
      await page.getByRole('button', { name: 'Refresh' }).click();
      await waitUntil('the roster said', async () => (await said(page)).includes('Online (2): Alex, Steve.'));
      await shot('e2e-players-online.png');
      await row.getByRole('button', { name: 'Ban' }).click();
      const dialog = page.getByRole('dialog');
      await dialog.getByPlaceholder('Reason (optional)').fill('griefing');
      await shot('e2e-players-ban-dialog.png');
      await dialog.getByRole('button', { name: 'Ban', exact: true }).click();
      await waitUntil('the ban file', () => readJson('banned-players.json').some((e) => e.name === 'Alex'));
      // The ban made Alex leave: the roster follows the log.
      await row.waitFor({ state: 'detached' });

      await page.getByRole('tab', { name: 'Whitelist & Bans' }).click();
      const bans = page.getByRole('region', { name: 'Banned Players' });
      if (await bound('read_banned_players', { folder })) {
        await bans.getByText(/^Alex: /).waitFor();
      }
      await bans.getByPlaceholder('Username').fill('Griefer');
      await bans.getByRole('button', { name: 'Ban', exact: true }).click();
      await waitUntil('the second ban', () => readJson('banned-players.json').some((e) => e.name === 'Griefer'));
      await shot('e2e-players-lists.png');
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Permissions' }).click();
      await page.getByText('No LuckPerms installation detected.').waitFor();
      await shot('e2e-players-permissions.png');

      // The Auto Debugger lists the finding of what the server printed.
      await core('send_server_command', { folder, command: 'fake error KETL-006' });
      await go('/server?tab=diagnostics');
      await page.getByRole('button', { name: 'Scan for Errors' }).click();
      await page.getByRole('region', { name: 'What to do' }).getByText('KETL-006').first().waitFor();
      await shot('e2e-diagnostics.png');

      // Error and warning lines are as readable as the rest of the text (4.5:1) in both themes.
      await core('send_server_command', { folder, command: 'fake print WARN the server is running behind' });
      await core('send_server_command', { folder, command: 'fake print ERROR a plugin failed to load' });
      for (const theme of ['dark', 'light']) {
        await page.evaluate((t) => localStorage.setItem('kettleway.theme', t), theme);
        await go('/server?tab=console');
        await page.reload();
        for (const kind of ['error', 'warning']) {
          const line = page.locator(`.console-area .console-${kind}`).first();
          await line.waitFor();
          const ratio = await line.evaluate(contrastOnScreen);
          assert.ok(ratio >= 4.5, `${kind} lines on the ${theme} theme: contrast ${ratio.toFixed(2)}:1`);
        }
        await shot(`e2e-console-${theme}.png`);
      }
      await page.evaluate(() => localStorage.setItem('kettleway.theme', 'dark'));

      // A flood of 20,000 lines in about a second: the console keeps the newest 500, none lost
      // or out of order, and typing works right after. (How long the page stalls meanwhile is
      // measured by bench/console-stall.)
      const floodLine = (i) => `Flood line ${i} of 20000`;
      for (const virtualize of [false, true]) {
        await page.evaluate((on) => localStorage.setItem('kettleway.virtualizeConsole', String(on)), virtualize);
        const mark = `flood ${virtualize ? 'windowed' : 'plain'}`;
        await core('send_server_command', { folder, command: `fake print before the ${mark}` });
        await go('/server?tab=console');
        await page.reload();
        // The log read again after the reload holds the earlier lines, a flood among them, and is
        // taken in over several reads: once its last line is shown, start from an empty console.
        await consoleLines().filter({ hasText: `before the ${mark}` }).waitFor();
        await page.getByRole('button', { name: 'Clear' }).click();
        // Cleared: the earlier lines are gone (a line printed since may stand there already).
        await consoleLines().filter({ hasText: `before the ${mark}` }).waitFor({ state: 'detached' });
        await core('send_server_command', { folder, command: `fake print ${mark} begins` });
        await core('send_server_command', { folder, command: 'fake flood 20000' });
        await consoleLines().filter({ hasText: floodLine(20000) }).waitFor();
        // Typing still works right after the flood.
        await consoleInput().fill('/list');
        assert.equal(await consoleInput().inputValue(), '/list');
        const drawn = (await consoleLines().allTextContents()).map((l) => l.replace(/^.*: /, ''));
        if (virtualize) {
          // Only the rows in view are drawn: the newest ones, in order.
          assert.ok(drawn.length > 0 && drawn.length <= 30, `${drawn.length} lines drawn`);
          assert.deepEqual(drawn, drawn.map((_, i) => floodLine(20000 - drawn.length + 1 + i)));
        } else {
          assert.deepEqual(drawn, Array.from({ length: 500 }, (_, i) => floodLine(19501 + i)));
        }
        await shot(virtualize ? 'e2e-console-flood-windowed.png' : 'e2e-console-flood.png');
      }

      await go('/settings');
      await page.getByRole('tab', { name: 'Console' }).click();
      const virtualizeBox = page.getByRole('checkbox', { name: 'Virtualize the Live Console (performance mode)' });
      assert.equal(await virtualizeBox.isChecked(), true, 'the stored preference is shown');
      await shot('e2e-settings-console.png');

      await power('Stop').click();
      await power('Start').waitFor();
      assert.deepEqual(problems, []);
    } catch (e) {
      await shot('e2e-console-players-failure.png').catch(() => {});
      throw e;
    } finally {
      await context.close();
    }
  });
});
