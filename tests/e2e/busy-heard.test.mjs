// A busy button is heard busy once: pressed by keyboard, it is marked busy (aria-busy) while its work
// runs and not after, it is the same element throughout (drawn anew, it would raise a second focus
// event on its name as the answer comes), and the focus comes to it no second time. Back Up Now, and
// a Start refused because a loopback listener holds the server's game port.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';
import { TEST_MS, core, fakeServerSuite, isolatedPage, pageUrl, skipWithoutJar, waitUntil } from './support.mjs';

const suite = fakeServerSuite({
  prefix: 'kw-e2e-busy-',
  name: 'Busy',
  fakeProperties: '',
  ramMb: 256,
});

// What the page does to the button that has the focus when the test marks it: each focus that
// comes to a button, each change of its busy state, and whether it is still the element marked.
const RECORD_BUSY = () => {
  window.__busy = { focus: [], busy: [], marked: null };
  document.addEventListener('focusin', (e) => window.__busy.focus.push(e.target.textContent?.trim() ?? ''), true);
  new MutationObserver((changes) => {
    for (const c of changes) {
      const now = c.target.getAttribute('aria-busy');
      if (c.target === window.__busy.marked && c.oldValue !== now) window.__busy.busy.push(now);
    }
  }).observe(document, {
    subtree: true,
    attributes: true,
    attributeFilter: ['aria-busy'],
    attributeOldValue: true,
  });
};
const mark = (page) =>
  page.evaluate(() => {
    window.__busy.marked = document.activeElement;
    window.__busy.focus = [];
  });

const CASES = [
  {
    name: 'Back Up Now',
    at: '#/backups',
    control: (page) => page.getByRole('button', { name: 'Back Up Now' }),
    answered: async () => (await core('list_backups', { folder: suite.folder })).length > 0,
  },
  {
    name: 'a refused Start',
    at: '#/server',
    control: (page) => page.locator('.power-button'),
    answered: async (page) => (await page.getByText(/is already in use by another process/).count()) > 0,
  },
];

test('a busy button is heard busy once, and raises no second focus event', { skip: skipWithoutJar, timeout: TEST_MS }, async () => {
  mkdirSync(path.join(suite.folder, 'world'), { recursive: true });
  writeFileSync(path.join(suite.folder, 'world', 'level.dat'), 'level');
  const port = Number(/server-port=(\d+)/.exec(readFileSync(path.join(suite.folder, 'server.properties'), 'utf8'))[1]);
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(port, '127.0.0.1', resolve));
  const { context, page } = await isolatedPage(suite.browser, {
    width: 800,
    height: 600,
  });
  await context.addInitScript(RECORD_BUSY);
  const wrong = [];
  try {
    for (const c of CASES) {
      await page.goto(pageUrl(c.at));
      await page.reload();
      const control = c.control(page);
      await control.waitFor();
      await control.focus();
      await mark(page);
      await control.press('Enter');
      await waitUntil(`${c.name} answered`, () => c.answered(page));
      // The busy state gone again: the work is over on the page too.
      await waitUntil(`${c.name} no longer busy`, async () => (await page.evaluate(() => window.__busy.busy.at(-1) ?? 'none')) !== 'true');
      const seen = await page.evaluate(() => ({
        focus: window.__busy.focus,
        busy: window.__busy.busy,
        same: window.__busy.marked?.isConnected === true,
      }));
      if (JSON.stringify(seen.busy) !== JSON.stringify(['true', null]) || !seen.same)
        wrong.push(`${c.name}: busy states ${JSON.stringify(seen.busy)}, the same element: ${seen.same}`);
      // A busy dialog over the page takes the focus and gives it back once (Back Up Now's); the
      // button itself is not drawn anew to take it again.
      const back = seen.focus.filter((t) => t !== 'Cancel');
      if (back.length > 1) wrong.push(`${c.name}: the focus came to ${JSON.stringify(back)}`);
    }
    assert.deepEqual(wrong, []);
  } finally {
    blocker.close();
    await context.close();
  }
});
