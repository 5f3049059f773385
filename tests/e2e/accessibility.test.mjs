// The page for a keyboard and a screen reader, at 800×600 against the real core and the fake game
// server: axe-core finds nothing critical or serious on any view, tab or reachable dialog in
// either theme, with the server running (its warnings shown), nor a colour below 4.5:1 in what lies
// below the fold (checked again in a window tall enough to show it); a view's first control is two Tabs from its top through "Skip to content"; tabs
// take the arrow keys and the "More" menu Up, Down and Escape; after a confirmation, a name added
// to a list or a tab chosen from "More" the focus stays on a control; the Undo bar answers Ctrl+Z;
// what the page says in passing reaches a polite live region that was there before; the bell's name
// holds the count it shows, and the palette's field names the place it highlights.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  animationsDone,
  chooseTab,
  core,
  fakeServerSuite,
  holdPageClock,
  isolatedPage,
  pageUrl,
  screenshot,
  showRoute,
  skipWithoutJar as skip,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const AXE = createRequire(new URL('../../web/package.json', import.meta.url)).resolve('axe-core/axe.min.js');
const VIEWPORT = { width: 800, height: 600 };
// The page's policy lets no script in but its own: axe-core is injected past it.
const AXE_CONTEXT = { bypassCSP: true };

const suite = fakeServerSuite({ prefix: 'kw-e2e-a11y-', name: 'Reachable', fakeProperties: '', ramMb: 256 });

/** The routes of the router's table, read from its source so that a route added later is checked too. */
function routedPaths() {
  const source = readFileSync(new URL('../../web/src/app/AppRoutes.tsx', import.meta.url), 'utf8');
  const paths = [...source.matchAll(/\[\s*'(\/[a-z-]+)',/g)].map((m) => m[1]);
  assert.ok(paths.length >= 12, `the route table was read: ${paths}`);
  return paths;
}

/** Waits until the view has drawn what it loads and its transitions are over. */
async function settle(page) {
  await page.locator('main h1, main h2').first().waitFor();
  await page.waitForFunction(() => document.querySelector('.skeleton') === null);
  await animationsDone(page);
}

/**
 * axe-core's critical and serious findings on the page as it stands, each as "rule: target"; `rules`
 * runs only those.
 */
async function findings(page, rules) {
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ path: AXE });
  return page.evaluate(async (rules) => {
    const result = await window.axe.run(document, { resultTypes: ['violations'], ...(rules && { runOnly: rules }) });
    return result.violations
      .filter((v) => v.impact === 'critical' || v.impact === 'serious')
      .flatMap((v) =>
        v.nodes.map((n) => {
          const c = n.any.find((a) => a.data?.contrastRatio)?.data;
          const colours = c ? ` (${c.fgColor} on ${c.bgColor}: ${c.contrastRatio})` : '';
          return `${v.impact} ${v.id}: ${n.target.join(' ')}${colours} "${n.html.slice(0, 60)}"`;
        }),
      );
  }, rules);
}

/**
 * The findings on the view as it stands at 800×600 and, for the colours, in a window tall enough to
 * show what lies below the fold: axe-core cannot tell the ground of text it cannot see. `shot` names
 * a screenshot of the tall window.
 */
async function viewFindings(page, shot = null) {
  const found = await findings(page);
  await page.setViewportSize({ width: VIEWPORT.width, height: 3000 });
  await animationsDone(page);
  if (shot) await screenshot(page, shot);
  for (const f of await findings(page, ['color-contrast'])) if (!found.includes(f)) found.push(`${f} (below the fold)`);
  await page.setViewportSize(VIEWPORT);
  return found;
}

/** The labels of the view's own tabs, those in its "More" menu included (opened and closed by key). */
async function tabLabels(page) {
  const bar = page.locator('main .tab-bar').first();
  if ((await bar.count()) === 0) return [];
  const labels = await bar.locator('[role="tab"]').allTextContents();
  const more = bar.locator('.tab-more > button');
  if ((await more.count()) > 0) {
    await more.click();
    labels.push(...(await bar.locator('[role="menu"] [role^="menuitem"]').allTextContents()));
    await page.keyboard.press('Escape');
  }
  return [...new Set(labels.map((l) => l.trim()))];
}

/** Presses Tab from the top of the page until the focus is on a control in the main area; answers how many Tabs it took. */
async function tabsToFirstControl(page) {
  await page.evaluate(() => {
    document.activeElement?.blur();
    window.getSelection()?.removeAllRanges();
  });
  for (let tabs = 1; tabs <= 60; tabs++) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => {
      const el = document.activeElement;
      return { inMain: !!el?.closest('main') && el.tagName !== 'MAIN', skip: el?.textContent === 'Skip to content' };
    });
    if (at.inMain) return tabs;
    if (at.skip) await page.keyboard.press('Enter');
  }
  return Infinity;
}

/** The page's polite live regions as the browser's accessibility tree has them: their node and their text. */
async function politeRegions(cdp) {
  const { nodes } = await cdp.send('Accessibility.getFullAXTree');
  const byId = new Map(nodes.map((n) => [n.nodeId, n]));
  const text = (n) => (n.role?.value === 'StaticText' ? (n.name?.value ?? '') : (n.childIds ?? []).map((c) => text(byId.get(c) ?? {})).join(''));
  return nodes
    .filter((n) => n.properties?.some((p) => p.name === 'live' && p.value.value === 'polite') && !n.ignored)
    .map((n) => ({ id: n.backendDOMNodeId, text: text(n) }));
}

/** Waits until the focus is on `what` (as `focused` names it); fails naming where it is. */
async function focusReaches(page, what) {
  let at = '';
  await waitUntil(`the focus on ${what}`, async () => (at = await focused(page)) === what).catch(() => assert.equal(at, what));
}

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el && el !== document.body ? `${el.tagName.toLowerCase()} ${el.getAttribute('aria-label') ?? el.textContent?.trim().slice(0, 40)}` : 'body';
  });

describe('the page for a keyboard and a screen reader', () => {
  test('axe-core finds nothing critical or serious on any view or tab, in either theme', { skip, timeout: TEST_MS }, async () => {
    const found = [];
    await startUntilReady(suite.folder);
    for (const theme of ['dark', 'light']) {
      const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
      try {
        await context.addInitScript((t) => localStorage.setItem('kettleway.theme', t), theme);
        await page.clock.install();
        await page.goto(pageUrl('#/server'));
        // The feedback invitation comes a few seconds after the page starts, fading in: brought now,
        // it stands in every view checked instead of fading in under one of them, wherever a busy
        // machine has the walk by then (axe-core reads a fading text's colour as it is at that moment).
        await settle(page);
        await page.clock.fastForward(10_000);
        await page.getByText('Using Kettleway? Email').waitFor();
        for (const route of routedPaths()) {
          await showRoute(page, route);
          await settle(page);
          for (const f of await viewFindings(page, theme === 'light' ? `a11y-light-${route.slice(1)}-tall.png` : null)) found.push(`${theme} ${route}: ${f}`);
          if (theme === 'dark') await screenshot(page, `a11y-${route.slice(1)}.png`);
          for (const label of (await tabLabels(page)).slice(1)) {
            await chooseTab(page, label);
            await settle(page);
            for (const f of await viewFindings(page)) found.push(`${theme} ${route} > ${label}: ${f}`);
          }
        }
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
      }
    }
    await stopAndWait(suite.folder);
    assert.deepEqual(found, [], `findings:\n${found.join('\n')}`);
  });

  test('axe-core finds nothing critical or serious in the dialogs and menus a view opens', { skip, timeout: TEST_MS }, async () => {
    const { folder } = suite;
    mkdirSync(path.join(folder, 'world'), { recursive: true });
    writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
    const made = await core('create_backup', { folder });
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    const found = [];
    const check = async (what) => {
      await animationsDone(page);
      for (const f of await findings(page)) found.push(`${what}: ${f}`);
    };
    try {
      await page.goto(pageUrl('#/backups'));
      await settle(page);
      const row = page.getByRole('region', { name: 'Existing Backups' }).getByRole('listitem').first();
      await row.getByRole('button', { name: 'Browse' }).click();
      await page.getByRole('dialog').getByText('Total size').waitFor();
      await check('the backup browser');
      await page.keyboard.press('Escape');
      await row.getByRole('button', { name: 'Restore' }).click();
      await page.getByRole('dialog').waitFor();
      await check('the restore confirmation');
      await page.keyboard.press('Escape');

      await page.keyboard.press('Control+k');
      await page.getByRole('dialog').waitFor();
      await check('the command palette');
      // A result found by a keyword shows where it leads beside its label, out of its name.
      await page.keyboard.type('log');
      await check('the command palette with "log"');
      await page.keyboard.press('Escape');

      for (const theme of ['dark', 'light']) {
        // The opened switcher's button is tinted: its pill is checked on that tint in each theme.
        await page.evaluate((t) => localStorage.setItem('kettleway.theme', t), theme);
        await page.reload();
        await settle(page);
        await page.locator('.titlebar button[aria-expanded]').first().click();
        await page.getByRole('menu').or(page.getByRole('listbox')).first().waitFor();
        await check(`the server switcher (${theme})`);
        await page.keyboard.press('Escape');
      }

      await page.getByRole('button', { name: /Notifications/ }).first().click();
      await check('the notifications');
      await page.keyboard.press('Escape');

      await page.evaluate(() => (window.location.hash = '#/all-servers'));
      await settle(page);
      await page.getByRole('button', { name: 'New Server' }).last().click();
      await page.getByRole('dialog').waitFor();
      await check('adding a server');
      await page.keyboard.press('Escape');
      const card = page.getByRole('article', { name: 'Reachable' });
      await card.getByRole('button', { name: 'Clone' }).click();
      await page.getByRole('dialog').waitFor();
      await check('cloning a server');
      await page.keyboard.press('Escape');
      await page.getByRole('button', { name: 'More actions for Reachable' }).click();
      await page.getByRole('menu').waitFor();
      await check("a server card's menu");
      await page.getByRole('menuitem', { name: 'Forget Server' }).click();
      await page.getByRole('dialog').waitFor();
      await check('forgetting a server');
      await page.keyboard.press('Escape');

      await page.evaluate(() => (window.location.hash = '#/server'));
      await settle(page);
      await page.locator('main .tab-more > button').click();
      await page.getByRole('menu').waitFor();
      await check('the "More" menu');
      await page.keyboard.press('Escape');
      await screenshot(page, 'a11y-dialogs-end.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await core('delete_backup', { folder, filename: made.filename }).catch(() => {});
    }
    assert.deepEqual(found, [], `findings:\n${found.join('\n')}`);
  });

  test("with a crash notice up, the bell's name holds its count; the palette says the place it highlights", { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    try {
      await startUntilReady(suite.folder);
      await page.goto(pageUrl('#/server?tab=console'));
      await settle(page);
      await core('send_server_command', { folder: suite.folder, command: 'fake crash' }).catch((e) => e);
      await page.getByText('An error occurred. Server has stopped.').waitFor();
      const badge = page.locator('.bell-badge');
      await badge.waitFor();
      const count = (await badge.textContent()).trim();
      const name = await page.locator('.bell-button').getAttribute('aria-label');
      assert.ok(name.includes(count), `the bell's name "${name}" holds "${count}"`);
      await screenshot(page, 'a11y-bell-count.png');
      assert.deepEqual(await findings(page, ['label-content-name-mismatch']), []);

      // The palette's field is a combobox that names the highlighted place as its active descendant.
      await page.keyboard.press('Control+k');
      const box = page.getByRole('combobox', { name: 'Go to' });
      await box.waitFor();
      await box.fill('back');
      await page.keyboard.press('ArrowDown');
      const active = await box.evaluate((el) => {
        const option = document.getElementById(el.getAttribute('aria-activedescendant') ?? '');
        const list = document.getElementById(el.getAttribute('aria-controls') ?? '');
        return [el.getAttribute('aria-expanded'), list?.getAttribute('role'), option?.getAttribute('role'), option?.getAttribute('aria-selected'), option?.textContent];
      });
      assert.deepEqual(active, ['true', 'listbox', 'option', 'true', 'Automated Backups']);
      const cdp = await context.newCDPSession(page);
      const { nodes } = await cdp.send('Accessibility.getFullAXTree');
      const field = nodes.find((n) => n.role?.value === 'combobox' && n.properties?.some((p) => p.name === 'focused' && p.value.value));
      assert.ok(field, 'the focused combobox is in the accessibility tree');
      const at = field.properties.find((p) => p.name === 'activedescendant')?.value.relatedNodes?.[0]?.backendDOMNodeId;
      const descendant = nodes.find((n) => n.backendDOMNodeId === at);
      assert.deepEqual([descendant?.role?.value, descendant?.name?.value], ['option', 'Automated Backups'], 'a screen reader hears the highlighted place');
      await screenshot(page, 'a11y-palette-active.png');
      assert.deepEqual(await findings(page), []);
      // "theme" leads to where the theme is chosen: Account's Appearance.
      await box.fill('theme');
      await page.keyboard.press('Enter');
      await page.getByRole('region', { name: 'Appearance' }).getByRole('button', { name: 'Dark' }).waitFor();
      await screenshot(page, 'a11y-palette-theme.png');
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
      await stopAndWait(suite.folder);
    }
  });

  test('a view is two Tabs from its top through "Skip to content"', { skip, timeout: TEST_MS }, async () => {
    const { context, page } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    try {
      for (const route of ['/server', '/players', '/backups', '/all-servers', '/settings']) {
        // A document of its own each time: the Tabs start from its top.
        await page.goto('about:blank');
        await page.goto(pageUrl(`#${route}`));
        await settle(page);
        assert.equal(await tabsToFirstControl(page), 2, `Tabs to the first control of ${route}`);
      }
      await page.goto('about:blank');
      await page.goto(pageUrl('#/players'));
      await settle(page);
      await page.keyboard.press('Tab');
      assert.equal(await focused(page), 'a Skip to content');
      await screenshot(page, 'a11y-skip-link.png');
      assert.deepEqual(await page.getByRole('banner').count(), 1);
      assert.deepEqual(await page.getByRole('main').count(), 1);
      assert.equal(await page.getByRole('navigation', { name: 'Main' }).count(), 1);
    } finally {
      await context.close();
    }
  });

  test("a tabbed view names its tab list by the view and its panel by the chosen tab; no heading skips a level", { skip, timeout: TEST_MS }, async () => {
    const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    const found = [];
    try {
      await page.goto(pageUrl('#/server'));
      for (const route of routedPaths()) {
        await showRoute(page, route);
        await settle(page);
        const labels = await tabLabels(page);
        // The view's first two tabs (a view without tabs as it stands).
        for (const label of labels.length > 0 ? labels.slice(0, 2) : [null]) {
          if (label && label !== labels[0]) {
            await chooseTab(page, label);
            await settle(page);
          }
          const where = label ? `${route} > ${label}` : route;
          if (label && (await page.locator('main [role="tabpanel"]').count()) > 0) {
            const title = (await page.locator('main h1').first().textContent()).trim();
            if ((await page.getByRole('tablist', { name: title, exact: true }).count()) !== 1) found.push(`${where}: no tab list named "${title}"`);
            if ((await page.getByRole('tabpanel', { name: label, exact: true }).count()) !== 1) found.push(`${where}: no tab panel named "${label}"`);
          } else if (label) {
            const list = page.locator('main .tab-bar').first().getByRole('tablist');
            if ((await list.count()) === 0) found.push(`${where}: no tab stands in the tab bar, all are in its menu`);
            else if (!(await list.getAttribute('aria-label'))) found.push(`${where}: the tab list has no name`);
          }
          // Each heading at most one level below the one before it, from the view's h1 on.
          for (const skip of await page.evaluate(() => {
            const levels = [...document.querySelectorAll('main :is(h1, h2, h3, h4, h5, h6)')].filter((h) => h.getClientRects().length > 0);
            return levels
              .map((h, i) => [i === 0 ? 0 : Number(levels[i - 1].tagName[1]), Number(h.tagName[1]), h.textContent.trim().slice(0, 30)])
              .filter(([before, level]) => level > before + 1)
              .map(([before, level, text]) => `an h${level} "${text}" follows ${before ? `an h${before}` : 'no heading'}`);
          }))
            found.push(`${where}: ${skip}`);
        }
      }
      assert.deepEqual(found, []);
      assert.deepEqual(problems, []);
    } finally {
      await context.close();
    }
  });

  test('tabs take the arrow keys, the "More" menu Up, Down and Escape, and a chosen tab keeps the focus', { skip, timeout: TEST_MS }, async () => {
    const { context, page } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    try {
      await page.goto(pageUrl('#/players'));
      await settle(page);
      const bar = page.locator('main .tab-bar');
      const tabs = bar.getByRole('tablist').getByRole('tab');
      const names = (await tabs.allTextContents()).map((t) => t.trim());
      assert.ok(names.length >= 2, `inline tabs: ${names}`);
      await tabs.first().focus();
      await page.keyboard.press('ArrowRight');
      assert.equal(await focused(page), `button ${names[1]}`);
      assert.equal(await tabs.nth(1).getAttribute('aria-selected'), 'true');
      await page.keyboard.press('End');
      assert.equal(await focused(page), `button ${names.at(-1)}`);
      await page.keyboard.press('ArrowRight');
      assert.equal(await focused(page), `button ${names[0]}`, 'Right from the last tab goes round to the first');
      await page.keyboard.press('ArrowLeft');
      assert.equal(await focused(page), `button ${names.at(-1)}`);
      await page.keyboard.press('Home');
      assert.equal(await focused(page), `button ${names[0]}`);
      // Only the selected tab is a Tab stop.
      assert.deepEqual(await tabs.evaluateAll((all) => all.map((t) => t.tabIndex)), names.map((_, i) => (i === 0 ? 0 : -1)));

      const more = bar.locator('.tab-more > button');
      await more.focus();
      await page.keyboard.press('ArrowDown');
      const items = bar.getByRole('menu').locator('[role^="menuitem"]');
      const labels = (await items.allTextContents()).map((t) => t.trim());
      assert.ok(labels.length >= 2, `the menu's tabs: ${labels}`);
      assert.equal(await focused(page), `button ${labels[0]}`);
      await page.keyboard.press('ArrowDown');
      assert.equal(await focused(page), `button ${labels[1]}`);
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowUp');
      assert.equal(await focused(page), `button ${labels.at(-1)}`, 'Up from the first item goes round to the last');
      await page.keyboard.press('Escape');
      assert.equal(await bar.getByRole('menu').count(), 0);
      assert.equal(await focused(page), 'button More');
      await page.keyboard.press('Enter');
      await items.first().waitFor();
      await page.keyboard.press('Enter');
      await settle(page);
      assert.equal(await bar.getByRole('menu').count(), 0);
      assert.equal(await focused(page), `button ${labels[0]}`, 'the focus stays on the menu button, which names the chosen tab');
      assert.equal(await more.getAttribute('aria-expanded'), 'false');
    } finally {
      await context.close();
    }
  });

  test(
    "the title bar's menus and a card's menu open on an item by key, take Up, Down, Home and End, and Escape gives the focus back",
    { skip, timeout: TEST_MS },
    async () => {
      const { context, page } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
      try {
        // [where, the menu button, the item the focus opens on]
        const menus = [
          ['#/server', page.locator('.switcher-button'), 'Reachable'],
          ['#/server', page.getByRole('button', { name: 'More server actions' }), 'Take snapshot'],
          ['#/all-servers', page.getByRole('button', { name: 'More actions for Reachable' }), 'Forget Server'],
        ];
        for (const [where, button, first] of menus) {
          await page.goto(pageUrl(where));
          await settle(page);
          const name = (await button.getAttribute('aria-label')) ?? 'the switcher';
          await button.focus();
          await page.keyboard.press('Enter');
          const menu = page.getByRole('menu');
          await menu.waitFor();
          const items = menu.locator('[role^="menuitem"]:not(:disabled)');
          const labels = await items.evaluateAll((all) => all.map((el) => el.textContent.trim().slice(0, 40)));
          const at = async () =>
            page.evaluate(
              () => document.activeElement?.closest('[role^="menuitem"]')?.textContent.trim().slice(0, 40) ?? 'outside the menu',
            );
          assert.match(await at(), new RegExp(`^${first}`), `${name}: Enter opens on its item`);
          await page.keyboard.press('End');
          assert.equal(await at(), labels.at(-1), `${name}: End`);
          await page.keyboard.press('Home');
          assert.equal(await at(), labels[0], `${name}: Home`);
          await page.keyboard.press('ArrowUp');
          assert.equal(await at(), labels.at(-1), `${name}: Up from the first goes round`);
          await page.keyboard.press('ArrowDown');
          assert.equal(await at(), labels[0], `${name}: Down from the last goes round`);
          if (labels.length > 1) {
            await page.keyboard.press('ArrowDown');
            assert.equal(await at(), labels[1], `${name}: Down`);
          }
          await screenshot(page, `a11y-menu-${where.slice(2)}-${labels.length}.png`);
          await page.keyboard.press('Escape');
          assert.equal(await menu.count(), 0, `${name}: Escape closes`);
          assert.equal(await button.evaluate((el) => el === document.activeElement), true, `${name}: the focus is back on the button`);
        }
      } finally {
        await context.close();
      }
    },
  );

  test(
    "a port's answers and a saved key's are heard: a refusal as an alert, the rest in the polite region",
    { skip, timeout: TEST_MS },
    async () => {
      const { folder } = suite;
      const properties = path.join(folder, 'server.properties');
      const own = /server-port=(\d+)/.exec(readFileSync(properties, 'utf8'))[1];
      const { context, page } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
      try {
        await page.goto(pageUrl('#/server?tab=overview'));
        await settle(page);
        const cdp = await context.newCDPSession(page);
        const before = new Set((await politeRegions(cdp)).filter((r) => r.text === '').map((r) => r.id));
        const heard = (text) =>
          waitUntil(`"${text}" said`, async () => (await politeRegions(cdp)).some((r) => before.has(r.id) && r.text.startsWith(text)));
        const status = page.getByRole('region', { name: 'Status' });
        await status.getByRole('button', { name: 'Change port' }).click();
        const editor = status.getByRole('textbox', { name: 'Port' });
        await editor.fill('0');
        await editor.press('Enter');
        await status.getByRole('alert').filter({ hasText: 'Enter a valid port number (1-65535).' }).waitFor();
        await screenshot(page, 'a11y-port-refused-800.png');
        await editor.fill(String(Number(own) + 1));
        await editor.press('Enter');
        await heard('Port updated.');

        await page.goto(pageUrl('#/settings'));
        await page.getByLabel('Anthropic API Key').fill('sk-ant-heard');
        await page.getByRole('button', { name: 'Save Key' }).click();
        await heard('Anthropic API key saved.');
        await screenshot(page, 'a11y-key-saved-800.png');
      } finally {
        await context.close();
        await core('set_server_properties', {
          folder,
          entries: [{ key: 'server-port', value: own }],
        });
        await core('clear_api_key').catch(() => {});
      }
    },
  );

  test('the focus stays on a control after a confirmation or a name added to a list; Ctrl+Z undoes a deletion', { skip, timeout: TEST_MS }, async () => {
    const { folder } = suite;
    mkdirSync(path.join(folder, 'world'), { recursive: true });
    writeFileSync(path.join(folder, 'world', 'level.dat'), 'level');
    await core('create_backup', { folder });
    const { context, page } = await isolatedPage(suite.browser, VIEWPORT, AXE_CONTEXT);
    try {
      await page.clock.install();
      await page.goto(pageUrl('#/backups'));
      await settle(page);
      const existing = page.getByRole('region', { name: 'Existing Backups' });
      const rows = existing.getByRole('listitem');
      await rows.first().waitFor();
      // A backup made: said in a polite live region that was in the page, empty, before.
      const cdp = await context.newCDPSession(page);
      const before = new Set((await politeRegions(cdp)).filter((r) => r.text === '').map((r) => r.id));
      assert.ok(before.size > 0, 'an empty polite live region is in the page before anything is said');
      await page.getByRole('button', { name: 'Back Up Now' }).click();
      await waitUntil('two backups', async () => (await rows.count()) === 2);
      await waitUntil('"Backup created." said', async () =>
        (await politeRegions(cdp)).some((r) => before.has(r.id) && r.text.includes('Backup created.')),
      );

      // A restore confirmed by key: the focus comes back to the row's Restore button once it is done.
      await rows.first().getByRole('button', { name: 'Restore' }).focus();
      await page.keyboard.press('Enter');
      await page.getByRole('dialog').getByRole('button', { name: 'Restore' }).focus();
      await page.keyboard.press('Enter');
      await existing.getByText('Backup restored.').waitFor();
      await focusReaches(page, 'button Restore');

      // A deletion by key: the focus goes to the next control, the bar says its key, and Ctrl+Z undoes it.
      // The page's clock stands still until then: the bar waits however long the steps take.
      await holdPageClock(page);
      await rows.first().getByRole('button', { name: 'Delete' }).focus();
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog');
      if ((await dialog.count()) > 0) {
        await dialog.getByRole('button', { name: 'Delete' }).focus();
        await page.keyboard.press('Enter');
      }
      const bar = page.locator('.undo-bar');
      await bar.waitFor();
      assert.match(await bar.textContent(), /Ctrl\+Z/);
      const question = (await bar.locator('.undo-bar-question').textContent()).trim();
      // The live region gives each text a moment of its own on the page's clock, which is held: it is
      // moved on a little at a time (2 s at most, well inside the bar's time) until the bar's words are taken.
      let moved = 0;
      await waitUntil('the Undo bar said', async () => {
        if (moved < 2000) {
          await page.clock.runFor(100);
          moved += 100;
        }
        return (await politeRegions(cdp)).some((r) => before.has(r.id) && r.text.startsWith(question));
      });
      await waitUntil('one backup shown', async () => (await rows.count()) === 1);
      assert.notEqual(await focused(page), 'body');
      await screenshot(page, 'a11y-undo-bar.png');
      await page.keyboard.press('Control+z');
      await waitUntil('the backup back', async () => (await rows.count()) === 2);
      assert.equal((await core('list_backups', { folder })).length, 2);
      await page.clock.resume();

      // A name added to a list (of a running server) by its Add button: the focus is back in the list's field.
      await startUntilReady(folder);
      await page.goto(pageUrl('#/players?tab=lists'));
      await settle(page);
      const field = page.getByRole('textbox', { name: /username/i }).first();
      await field.fill('Keyboarder');
      await page.keyboard.press('Tab');
      await page.keyboard.press('Enter');
      // In the list itself: the live region says the name too, out of sight.
      await page.locator('.list-entry').filter({ hasText: 'Keyboarder' }).first().waitFor();
      await focusReaches(page, 'input Whitelist: username');
    } finally {
      await context.close();
      await stopAndWait(folder);
      for (const b of await core('list_backups', { folder })) await core('delete_backup', { folder, filename: b.filename }).catch(() => {});
    }
  });
});
