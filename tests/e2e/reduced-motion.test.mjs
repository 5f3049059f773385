// Where the system asks for less motion, nothing on the page fades, slides or spins: every
// animation and transition ends at once (a notice is whole, at its full contrast, when it shows).
// Without the wish, the notice's fade stays.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { after, before, describe, test } from "node:test";
import {
  ARTIFACTS,
  TEST_MS,
  collectProblems,
  launchBrowser,
  startHost,
} from "./support.mjs";

let host;
let browser;

before(async () => {
  mkdirSync(ARTIFACTS, { recursive: true });
  host = await startHost();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await host?.stop();
});

/** How long the animation and the transition of each probe last, in ms: a notice, and an element animated inline. */
const probeDurations = (page) =>
  page.evaluate(() => {
    const probes = [
      ["notice", '<div class="notice">Saved.</div>'],
      [
        "inline",
        '<div style="animation: notice-in 2s infinite; transition: opacity 2s 1s">x</div>',
      ],
    ];
    const ms = (list) =>
      Math.max(
        ...list
          .split(",")
          .map((t) => parseFloat(t) * (t.trim().endsWith("ms") ? 1 : 1000)),
      );
    const out = {};
    for (const [name, html] of probes) {
      const box = document.createElement("div");
      box.innerHTML = html;
      document.body.append(box);
      const el = box.firstElementChild;
      const s = getComputedStyle(el);
      const iterations =
        s.animationIterationCount === "infinite"
          ? Infinity
          : Number(s.animationIterationCount);
      out[name] = {
        animation:
          s.animationName === "none"
            ? 0
            : ms(s.animationDuration) * iterations + ms(s.animationDelay),
        transition: ms(s.transitionDuration) + ms(s.transitionDelay),
      };
      box.remove();
    }
    return out;
  });

describe("motion", () => {
  test(
    "with reduced motion asked for, every animation and transition ends at once",
    { timeout: TEST_MS },
    async () => {
      for (const reducedMotion of ["reduce", "no-preference"]) {
        const context = await browser.newContext({
          viewport: { width: 800, height: 600 },
          reducedMotion,
        });
        try {
          const page = await context.newPage();
          const problems = collectProblems(page);
          await page.goto(host.pageUrl());
          await page.locator(".app .sidebar").waitFor();
          const d = await probeDurations(page);
          if (reducedMotion === "reduce") {
            assert.ok(
              d.notice.animation <= 1,
              `the notice's fade: ${JSON.stringify(d.notice)}`,
            );
            assert.ok(
              d.inline.animation <= 1 && d.inline.transition <= 1,
              `inline motion: ${JSON.stringify(d.inline)}`,
            );
          } else {
            assert.equal(
              d.notice.animation,
              160,
              "the notice's fade without the wish",
            );
            assert.equal(d.inline.animation, Infinity);
          }
          assert.deepEqual(problems, []);
        } finally {
          await context.close();
        }
      }
    },
  );
});
