// Performance's Max RAM while the server runs, in a window of 800x600, moved by the keyboard and by
// the pointer: every step is saved as it comes, and "Restart required" opens once the change is
// done (the key let go, the pointer let go), never under the key or the pointer still moving the
// slider, which would take their next presses. Screenshots go to test-artifacts/.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import {
  TEST_MS,
  core,
  fakeServerSuite,
  isolatedPage,
  pageUrl,
  screenshot,
  skipWithoutJar as skip,
  startUntilReady,
  stopAndWait,
  waitUntil,
} from './support.mjs';

const VIEWPORT = { width: 800, height: 600 };
const STEP = 256;
const suite = fakeServerSuite({
  prefix: 'kw-e2e-slider-',
  name: 'Sliding',
  fakeProperties: '',
  ramMb: 1024,
});

// Every dialog that opens in the page is counted by its title, as it opens.
const COUNT_DIALOGS = () => {
  window.__opened = [];
  new MutationObserver((changes) => {
    for (const c of changes)
      for (const n of c.addedNodes) {
        const dialog = n instanceof Element ? (n.matches('[role="dialog"]') ? n : n.querySelector('[role="dialog"]')) : null;
        if (dialog) window.__opened.push(dialog.querySelector('h2')?.textContent ?? '');
      }
  }).observe(document, { childList: true, subtree: true });
};
const opened = (page) => page.evaluate(() => window.__opened.splice(0));

describe('a slider that saves every step', () => {
  test(
    'moved by keys held or pressed, and dragged: every step saved, one prompt once the change is done',
    { skip, timeout: TEST_MS },
    async () => {
      const { folder } = suite;
      const { context, page, problems } = await isolatedPage(suite.browser, VIEWPORT);
      await context.addInitScript(COUNT_DIALOGS);
      const slider = page.getByRole('slider', { name: 'Max RAM' });
      const value = async () => Number(await slider.inputValue());
      const caption = page.locator('.memory-card .slider-caption');
      const savedAt = (mb) => caption.filter({ hasText: new RegExp(`^${mb} MB.* · saved$`) }).waitFor();
      const prompt = page.getByRole('dialog', { name: 'Restart required' });
      // One prompt opens, and none beside it; "Later" closes it and the keyboard is back on the slider.
      const onePromptThenLater = async (what) => {
        await prompt.waitFor();
        assert.deepEqual(await opened(page), ['Restart required'], what);
        await prompt.getByRole('button', { name: 'Later' }).click();
        await prompt.waitFor({ state: 'detached' });
      };
      try {
        await startUntilReady(folder);
        await page.goto(pageUrl('#/server?tab=performance'));
        await page.getByRole('region', { name: 'Memory Allocation' }).getByText('Live memory usage.').waitFor();
        assert.equal(await value(), 1024);
        await slider.focus();

        // A key held down: each repeat moves the slider a step and saves it; nothing opens until it is let go.
        await page.keyboard.down('ArrowRight');
        await savedAt(1024 + STEP);
        assert.deepEqual(await opened(page), [], 'no dialog while the key is held');
        for (let i = 0; i < 3; i++) await page.keyboard.down('ArrowRight');
        await savedAt(1024 + 4 * STEP);
        assert.deepEqual(await opened(page), [], 'no dialog while the key is held');
        assert.equal(await core('get_server_ram_mb', { folder }), 1024 + 4 * STEP);
        await screenshot(page, 'e2e-slider-held-800.png');
        await page.keyboard.up('ArrowRight');
        await onePromptThenLater('one prompt once the key is let go');
        assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Max RAM');

        // Presses in a row: each one moves it a step; one prompt after them.
        for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
        await savedAt(1024 + STEP);
        assert.equal(await value(), 1024 + STEP);
        await prompt.waitFor();
        await screenshot(page, 'e2e-slider-prompt-800.png');
        await onePromptThenLater('one prompt after three presses in a row');
        assert.equal(await core('get_server_ram_mb', { folder }), 1024 + STEP);

        // Dragged: nothing opens while the pointer holds the thumb; one prompt once it lets go.
        const box = await slider.boundingBox();
        const [min, max] = await slider.evaluate((el) => [Number(el.min), Number(el.max)]);
        const thumbX = box.x + ((1024 + STEP - min) / (max - min)) * box.width;
        const y = box.y + box.height / 2;
        await page.mouse.move(thumbX, y);
        await page.mouse.down();
        for (let dx = 10; dx <= 60; dx += 10) await page.mouse.move(thumbX + dx, y);
        await waitUntil('the dragged value saved', async () => (await core('get_server_ram_mb', { folder })) === (await value()));
        const dragged = await value();
        assert.ok(dragged > 1024 + STEP, `the drag moved the slider (at ${dragged} MB)`);
        await savedAt(dragged);
        assert.deepEqual(await opened(page), [], 'no dialog while the pointer holds the slider');
        await page.mouse.up();
        await onePromptThenLater('one prompt once the pointer lets go');
        assert.equal(await core('get_server_ram_mb', { folder }), dragged);
        assert.deepEqual(problems, []);
      } finally {
        await context.close();
        await stopAndWait(folder).catch(() => {});
      }
    },
  );
});
