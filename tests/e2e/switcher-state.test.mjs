// The title bar's switcher names the server chosen in it with that server's own state from the first
// frame (or with none while it is not known), never with the state of the server chosen before, and
// the focus stays on the switcher's button. Two fake game servers: Alpha running, Bravo stopped.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  TEST_MS,
  core,
  dropFakeServerFolder,
  fakeServerFolder,
  isolatedPage,
  lendBrowser,
  pageUrl,
  pagePolls,
  skipWithoutJar,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const made = [];
let browser;
before(async () => {
  if (skipWithoutJar) return;
  for (const name of ['Bravo', 'Alpha'])
    made.push(
      await fakeServerFolder({
        prefix: 'kw-e2e-switcher-',
        name,
        fakeProperties: '',
        ramMb: 256,
      }),
    );
  browser = await lendBrowser();
});
after(async () => {
  await browser?.close();
  for (const m of made) await dropFakeServerFolder(m.root, m.folder);
});

// Every state the switcher's button shows, as a screen reader would name it, recorded as it changes
// (each frame's, not only where it settles): its server's name and the pill's text.
const RECORD_SWITCHER = () => {
  window.__switcher = [];
  let last = null;
  const look = () => {
    const button = document.querySelector('.switcher-button');
    if (!button) return;
    const now = [button.querySelector('.switcher-name')?.textContent ?? '', button.querySelector('.status-pill')?.textContent ?? '']
      .join(' ')
      .trim();
    if (now !== last) window.__switcher.push(now);
    last = now;
  };
  new MutationObserver(look).observe(document, {
    childList: true,
    subtree: true,
    characterData: true,
  });
};

test(
  'the switcher names the chosen server with its own state, and keeps the focus',
  { skip: skipWithoutJar, timeout: TEST_MS },
  async () => {
    const [bravo, alpha] = made.map((m) => m.folder);
    await startUntilReady(alpha);
    const { context, page, problems } = await isolatedPage(browser, {
      width: 800,
      height: 600,
    });
    await context.addInitScript(RECORD_SWITCHER);
    const polls = { Alpha: pagePolls(page, alpha), Bravo: pagePolls(page, bravo) };
    const wrong = [];
    try {
      await page.goto(pageUrl('#/server'));
      const button = page.locator('.switcher-button');
      await button.filter({ hasText: 'ONLINE' }).waitFor();
      const truth = { Alpha: 'ONLINE', Bravo: 'OFFLINE' };
      for (const target of ['Bravo', 'Alpha', 'Bravo', 'Alpha']) {
        // The menu lists both servers, Alpha as running, before a choice is made.
        await waitUntil('the menu ready', async () => {
          if ((await button.getAttribute('aria-expanded')) !== 'true') await button.press('Enter');
          return (await page.getByRole('menuitem', { name: /^Alpha.*Running/ }).count()) === 1;
        });
        const from = await page.evaluate(() => window.__switcher.length);
        await page.getByRole('menuitem', { name: new RegExp(`^${target}`) }).press('Enter');
        await button.filter({ hasText: `${target}${truth[target]}` }).waitFor();
        await waitUntil(
          'the core following the choice',
          async () => (await core('get_saved_server_folder')) === (target === 'Alpha' ? alpha : bravo),
        );
        // Two whole polls of the chosen server after the choice: a late correction would show by now.
        await polls[target].whole(2);
        const shown = (await page.evaluate(() => window.__switcher)).slice(from).filter((s) => s.startsWith(target));
        const false_ = shown.filter((s) => s !== target && s !== `${target} ${truth[target]}`);
        if (false_.length > 0) wrong.push(`${target}: shown as ${JSON.stringify(shown)}`);
        const focused = await page.evaluate(() => document.activeElement?.className ?? 'none');
        if (focused !== 'switcher-button') wrong.push(`${target}: the focus on ${focused}`);
      }
      assert.deepEqual(wrong, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(alpha).catch(() => {});
    }
  },
);
