// Room for every control at the window sizes a user has, 800×600 and up. With long server names,
// a running server and a card showing why its start failed, no control of any view lies past the box
// it sits in (a card, a panel, a section, a list's row, a dialog) at 800, 1000, 1300 or 1600 px wide.
// While the Undo bar shows, the view ends above it: in the Backups view and in the Files view the
// control the focus went to and the list's last rows are in sight above the bar. Screenshots go to
// test-artifacts/.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import {
  TEST_MS,
  core,
  dropFakeServerFolder,
  fakeServerFolder,
  fakeServerSuite,
  isolatedPage,
  pageUrl,
  screenshot,
  showRoute,
  skipWithoutJar as skip,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

// Real names of 63 characters without a space to break at, told apart only by their ends.
const LONG_NAME = 'Our-family-weekend-survival-server-with-friends-and-cousins-2024';
const OTHER_NAME = 'Our-family-weekend-survival-server-with-friends-and-cousins-2025';
const SIZES = [
  { width: 800, height: 600 },
  { width: 1000, height: 700 },
  { width: 1300, height: 850 },
  { width: 1600, height: 900 },
];

const suite = fakeServerSuite({
  prefix: 'kw-e2e-room-',
  name: LONG_NAME,
  fakeProperties: '',
  ramMb: 256,
});
let other = {};
after(() => dropFakeServerFolder(other.root, other.folder));

/** The paths of the router's table, read from its source so that a route added later is checked too. */
function routedPaths() {
  const source = readFileSync(new URL('../../web/src/app/AppRoutes.tsx', import.meta.url), 'utf8');
  const paths = [...source.matchAll(/\[\s*'(\/[a-z-]+)',/g)].map((m) => m[1]);
  assert.ok(paths.length >= 12, `the route table was read: ${paths}`);
  return paths;
}

/**
 * Each visible control that does not lie within the box it sits in (its nearest card, panel,
 * section, row, dialog, menu or list), as `box "name": "control" from x to y, its box from a to b`.
 * Sideways always; downwards too where the box does not scroll.
 */
const outOfBox = (page) =>
  page.evaluate(() => {
    const found = [];
    const label = (el) => (el.getAttribute('aria-label') ?? el.textContent ?? el.getAttribute('placeholder') ?? '').trim().slice(0, 30);
    for (const el of document.querySelectorAll(
      'button, input, select, textarea, a[href], [role="tab"], [role="switch"], [role="option"]',
    )) {
      const r = el.getBoundingClientRect();
      // What a closed disclosure holds is laid out, unseen.
      if (r.width === 0 || r.height === 0 || !el.checkVisibility({ visibilityProperty: true })) continue;
      const box = el.parentElement?.closest(
        'article, section, li, [role="dialog"], [role="menu"], [role="listbox"], aside, nav, header, main',
      );
      if (!box) continue;
      const b = box.getBoundingClientRect();
      const where = `${box.tagName.toLowerCase()} "${(box.getAttribute('aria-label') ?? box.className).slice(0, 40)}"`;
      if (r.left < b.left - 0.5 || r.right > b.right + 0.5)
        found.push(
          `${where}: "${label(el)}" from ${Math.round(r.left)} to ${Math.round(r.right)}, its box from ${Math.round(b.left)} to ${Math.round(b.right)}`,
        );
      const scrolls = box.scrollHeight > box.clientHeight + 1 && getComputedStyle(box).overflowY !== 'visible';
      if (!scrolls && (r.top < b.top - 0.5 || r.bottom > b.bottom + 0.5))
        found.push(
          `${where}: "${label(el)}" from y ${Math.round(r.top)} to ${Math.round(r.bottom)}, its box from ${Math.round(b.top)} to ${Math.round(b.bottom)}`,
        );
    }
    return found;
  });

/** Waits until the view has drawn what it loads and its transitions are over. */
async function settle(page) {
  await page.locator('main h1, main h2').first().waitFor();
  await page.waitForFunction(() => document.querySelector('.skeleton') === null);
  await page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== 'running' || a.effect?.getTiming().iterations === Infinity),
  );
}

describe('room for every control from 800×600 up', () => {
  test(
    'no control of any view lies past its box at 800, 1000, 1300 or 1600 px, All Servers with long names included',
    { skip, timeout: TEST_MS },
    async () => {
      // The second server on the first one's port: its start from its card fails, and the card says why.
      const port = /server-port=(\d+)/.exec(readFileSync(path.join(suite.folder, 'server.properties'), 'utf8'))[1];
      other = await fakeServerFolder({
        prefix: 'kw-e2e-room-other-',
        name: OTHER_NAME,
        properties: '',
        fakeProperties: '',
        ramMb: 256,
      });
      writeFileSync(path.join(other.folder, 'server.properties'), `server-port=${port}\n`);
      await startUntilReady(suite.folder);
      const { context, page, problems } = await isolatedPage(suite.browser, SIZES[0]);
      const found = [];
      try {
        await page.goto(pageUrl('#/all-servers'));
        const card = page.getByRole('article', { name: OTHER_NAME });
        await card.getByRole('button', { name: 'Start' }).click();
        await card.locator('.server-failure').waitFor();
        await card.getByRole('button', { name: 'Change port' }).waitFor();
        for (const size of SIZES) {
          await page.setViewportSize(size);
          for (const route of ['/all-servers', ...routedPaths().filter((r) => r !== '/all-servers')]) {
            await showRoute(page, route);
            await settle(page);
            for (const f of await outOfBox(page)) found.push(`${size.width}×${size.height} ${route}: ${f}`);
            if (route === '/all-servers')
              await screenshot(page, `room-all-servers-${size.width}.png`, {
                fullPage: true,
              });
          }
        }
        assert.deepEqual(found, [], `controls out of their boxes:\n${found.join('\n')}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        await stopAndWait(suite.folder);
      }
    },
  );

  test(
    'while the Undo bar shows, the control the focus went to and the last rows are in sight above it',
    { skip, timeout: TEST_MS },
    async () => {
      const { folder } = suite;
      await core('set_saved_server_folder', { folder });
      mkdirSync(path.join(folder, 'world'), { recursive: true });
      writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
      for (let i = 0; i < 8; i++) await core('create_backup', { folder });
      mkdirSync(path.join(folder, 'notes'), { recursive: true });
      for (let i = 0; i < 20; i++) writeFileSync(path.join(folder, 'notes', `notes-${String(i).padStart(2, '0')}.txt`), 'x');
      const found = [];
      /**
       * With the bar shown: where the focused control lies against the bar and the main area, then
       * the main area scrolled to its end, where its last controls lie against the bar. Each fault
       * as "what: why".
       */
      const covered = (page, where) =>
        page.evaluate((where) => {
          const faults = [];
          const bar = document.querySelector('.undo-bar.shown').getBoundingClientRect();
          const main = document.querySelector('main');
          const view = main.getBoundingClientRect();
          const focused = document.activeElement;
          const f = focused.getBoundingClientRect();
          const name = (el) => (el.getAttribute('aria-label') ?? el.textContent).trim().slice(0, 40);
          if (!main.contains(focused)) faults.push(`${where}: the focus is not in the view (${focused.tagName})`);
          else if (f.bottom > bar.top + 0.5 || f.bottom > view.bottom + 0.5 || f.top < view.top - 0.5)
            faults.push(
              `${where}: the focused "${name(focused)}" lies from y ${Math.round(f.top)} to ${Math.round(f.bottom)}, the view from ${Math.round(view.top)} to ${Math.round(view.bottom)}, the bar from ${Math.round(bar.top)}`,
            );
          main.scrollTop = main.scrollHeight;
          const controls = [...main.querySelectorAll('button, input, a[href]')].filter(
            (el) => el.getClientRects().length > 0 && !el.closest('.undo-bar'),
          );
          const last = controls.at(-1).getBoundingClientRect();
          if (last.bottom > bar.top + 0.5)
            faults.push(
              `${where}: the last control "${name(controls.at(-1))}" ends at y ${Math.round(last.bottom)}, under the bar from ${Math.round(bar.top)}`,
            );
          return faults;
        }, where);
      const { context, page, problems } = await isolatedPage(suite.browser, SIZES[0]);
      try {
        for (const size of [SIZES[0], SIZES[2]]) {
          await page.setViewportSize(size);
          // The last backup deleted by keyboard: the focus goes to the row before, at the list's foot.
          await page.goto(pageUrl('#/backups'));
          await settle(page);
          const rows = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem');
          await waitUntil('eight backups', async () => (await rows.count()) === 8);
          await rows.last().getByRole('button', { name: 'Delete' }).focus();
          await page.keyboard.press('Enter');
          await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).focus();
          await page.keyboard.press('Enter');
          await page.locator('.undo-bar.shown').waitFor();
          await waitUntil('seven backups', async () => (await rows.count()) === 7);
          await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
          await screenshot(page, `room-undo-backups-${size.width}.png`);
          found.push(...(await covered(page, `${size.width}×${size.height} Backups`)));
          await screenshot(page, `room-undo-backups-${size.width}-end.png`);
          await page.keyboard.press('Control+z');
          await waitUntil('eight backups again', async () => (await rows.count()) === 8);

          // The last file of a long folder removed by keyboard.
          await page.goto(pageUrl('#/world?tab=files'));
          await page.getByRole('combobox', { name: 'Folder' }).selectOption('notes');
          const files = page.locator('.folder-file');
          await waitUntil('twenty files', async () => (await files.count()) === 20);
          await settle(page);
          await files
            .last()
            .getByRole('button', { name: /^Remove / })
            .focus();
          await page.keyboard.press('Enter');
          await page.locator('.undo-bar.shown').waitFor();
          await waitUntil('nineteen files', async () => (await files.count()) === 19);
          await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
          await screenshot(page, `room-undo-files-${size.width}.png`);
          found.push(...(await covered(page, `${size.width}×${size.height} Files`)));
          await screenshot(page, `room-undo-files-${size.width}-end.png`);
          await page.keyboard.press('Control+z');
          await waitUntil('twenty files again', async () => (await files.count()) === 20);
        }
        assert.deepEqual(found, [], `covered by the Undo bar:\n${found.join('\n')}`);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    },
  );
});
