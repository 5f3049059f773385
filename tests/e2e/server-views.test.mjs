// The Server page's Overview and Performance tabs and the All Servers cards against the real core
// and the fake game server: the overview follows a start with its state and uptime, the
// performance tab draws the live CPU chart and stores a new memory setting, and the server cards
// stop and start the server.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  collectProblems,
  core,
  fakeServerSuite,
  pagePolls,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  waitUntil,
} from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-views-',
  name: 'alpha',
  properties: 'view-distance=10\n',
  // Alex is online from the start, and joins in the log: the Overview's Players card shows him.
  fakeProperties: 'flavour=paper\nplayers=Alex\nready.1=fake join Alex\n',
  ramMb: 512,
});

describe('server views', () => {
  test('overview state and uptime, performance chart and RAM, All Servers stop and start', { skip, timeout: TEST_MS }, async () => {
    const { browser, folder } = suite;
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    const page = await context.newPage();
    // Player heads come from an outside service, which the test machine cannot reach.
    const problems = collectProblems(page, (msg) => msg.location().url?.startsWith('https://mc-heads.net/'));
    const polls = pagePolls(page, folder);
    const shot = (name) => screenshot(page, name, { fullPage: true });
    const open = (fragment) => page.goto(pageUrl(fragment));
    const power = (label) => page.locator('.titlebar').getByRole('button', { name: label, exact: true });
    const crash = () => page.getByRole('alert').filter({ hasText: 'An error occurred. Server has stopped.' });

    try {
      // Overview: stopped, then started from the title bar; the uptime counts from the server's start.
      await open('#/server');
      const status = page.getByRole('region', { name: 'Status' });
      await status.getByText('alpha', { exact: true }).waitFor();
      await status.getByText('STOPPED', { exact: true }).waitFor();
      assert.equal(await status.getByTestId('uptime').textContent(), '-');
      await power('Start').click();
      await status.getByText('RUNNING', { exact: true }).waitFor();
      await waitUntil('an uptime', async () => /^\d+s$/.test(await status.getByTestId('uptime').textContent()));
      const cpu = page.getByRole('region', { name: /^CPU/ });
      await cpu.getByRole('img', { name: 'CPU history' }).waitFor();
      await page.getByRole('region', { name: /^Players/ }).getByText('Alex', { exact: true }).waitFor();
      await page.mouse.move(0, 0);
      await shot('e2e-server-overview.png');

      // Performance: the live CPU chart and a new memory setting, stored by the core.
      await page.getByRole('button', { name: 'More', exact: true }).click();
      await page.getByRole('menuitem', { name: 'Performance' }).click();
      const cpuHistory = page.getByRole('region', { name: /^CPU History/ });
      await cpuHistory.getByRole('img').waitFor();
      const slider = page.getByRole('slider', { name: 'Max RAM' });
      await slider.focus();
      await slider.press('ArrowRight');
      await page.getByText(/768 MB.* · saved/).waitFor();
      await waitUntil('the stored RAM', async () => (await core('get_server_ram_mb', { folder })) === 768);
      const prompt = page.getByRole('dialog');
      await prompt.getByText('This change will only take effect once the server has restarted. Restart now?').waitFor();
      await prompt.getByRole('button', { name: 'Later' }).click();
      await prompt.waitFor({ state: 'detached' });
      await page.getByRole('region', { name: 'Memory Allocation' }).getByText('Live memory usage.').waitFor();
      await shot('e2e-server-performance.png');

      // All Servers: the card shows the running server and stops it, then starts it again.
      await open('#/all-servers');
      const card = page.getByRole('article', { name: 'alpha' });
      await card.getByText('RUNNING', { exact: true }).waitFor();
      await card.getByText(/^Players: \d+\/20$/).waitFor();
      await page.getByRole('region', { name: 'Global Performance' }).waitFor();
      await page.mouse.move(0, 0);
      await shot('e2e-all-servers.png');
      await card.getByRole('button', { name: 'Stop', exact: true }).click();
      await card.getByRole('button', { name: 'Start', exact: true }).waitFor();
      await card.getByText('OFFLINE', { exact: true }).waitFor();
      assert.equal(await core('is_server_running', { folder }), false);
      await polls.whole(2); // room to take the stop for a crash
      assert.equal(await crash().count(), 0, 'a stop asked for on a card is no crash');

      await card.getByRole('button', { name: 'Start', exact: true }).click();
      await card.getByRole('button', { name: 'Stop', exact: true }).waitFor();
      assert.equal(await core('is_server_running', { folder }), true);
      await card.getByRole('button', { name: 'Stop', exact: true }).click();
      await card.getByRole('button', { name: 'Start', exact: true }).waitFor();
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });
});
