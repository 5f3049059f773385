// What the end-to-end tests share: the test host's address and token (passed by run.sh), commands
// straight to the core, the browser, fake game server folders, and the page's logged errors.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { after, before } from "node:test";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import { createRequire } from "node:module";
import http from "node:http";
import net from "node:net";
import os from "node:os";
import path from "node:path";

const require = createRequire(
  new URL("../../web/package.json", import.meta.url),
);
export const { chromium } = require("playwright-core");

export const URL_BASE = process.env.KW_URL;
export const TOKEN = process.env.KW_TOKEN;
export const ARTIFACTS =
  process.env.KW_ARTIFACTS ?? path.resolve("test-artifacts");
export const HOST =
  process.env.KW_TEST_HOST ?? path.resolve("build/kettleway-test-host");
export const JAR =
  process.env.KW_FAKE_SERVER_JAR ??
  path.join(path.dirname(HOST), "tests", "fake-server.jar");
assert.ok(URL_BASE && TOKEN, "KW_URL and KW_TOKEN come from run.sh");

/** The reason to skip a test that runs the fake game server, or false when it is there. */
export const skipWithoutJar = existsSync(JAR)
  ? false
  : `no fake game server at ${JAR} (build the target fake_server_jar)`;

// Commands to a test host at `base`, as the page would send them.
function commandsAt(base, token) {
  return async (name, args = {}) => {
    const res = await fetch(`${base}/ipc/${name}`, {
      method: "POST",
      headers: {
        "Content-Type": "application/json",
        Authorization: `Bearer ${token}`,
      },
      body: JSON.stringify(args),
    });
    const body = await res.json();
    if (!res.ok) throw new Error(`${name}: ${body}`);
    return body;
  };
}

// The page's address on a test host at `base` with its token, then `fragment` (e.g. "#/server").
const pageAt =
  (base, token) =>
  (fragment = "") =>
    `${base}/?token=${encodeURIComponent(token)}${fragment}`;

/** A command straight to the test host, as the page would send it. */
export const core = commandsAt(URL_BASE, TOKEN);

/** The page's address with the token, then `fragment` (e.g. "#/server"). */
export const pageUrl = pageAt(URL_BASE, TOKEN);

// The next port freePort tries: it goes round 20000-29990, from a place of this process's own.
let nextPort = 20000 + ((process.pid * 7919) % 10000);

/**
 * A loopback port that is free now, with the RCON port ten above it free as well. Both lie below the
 * range the kernel hands out for outgoing connections and for a bind to port 0: a port from there
 * that is free now may be some connection's own before the server binds it (a JVM takes seconds to
 * start on a busy machine). Each is held for this process's life against every other test process
 * on the machine (the C++ tests too) by an abstract socket named after it, as their own ports are.
 */
export async function freePort() {
  // Held first, then tried: a port another test process holds is never bound here, not even for the
  // moment of the try (its server may be between a stop and a start on it).
  const hold = (port) =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.once("error", () => resolve(null));
      s.listen(`\0kettleway-tests-port-${port}`, () => {
        s.unref();
        resolve(s);
      });
    });
  const free = (port) =>
    new Promise((resolve) => {
      const s = net.createServer();
      s.once("error", () => resolve(false));
      s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
    });
  for (let tries = 0; tries < 10000; tries++) {
    const port = nextPort;
    nextPort = nextPort >= 29990 ? 20000 : nextPort + 1;
    const held = [await hold(port), await hold(port + 10)];
    if (held.every(Boolean) && (await free(port)) && (await free(port + 10)))
      return port;
    for (const s of held) s?.close();
  }
  throw new Error("no free pair of ports in 20000-29999");
}

/** Starts `server` on a free loopback port; answers the port. */
export const listen = (server) =>
  new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => resolve(server.address().port)),
  );

/**
 * An HTTP stand-in for outside services: records every request (`method`, `url`, `headers`, `body`)
 * in `requests`, then `handle(req, body, send)` answers it, `send(status, body, type)` writing a
 * body that is not text as JSON. Answers `{ server, requests }`.
 */
export function recordingServer(handle) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      requests.push({
        method: req.method,
        url: req.url,
        headers: req.headers,
        body,
      });
      handle(req, body, (status, reply, type = "application/json") => {
        res.writeHead(status, { "Content-Type": type });
        res.end(typeof reply === "string" ? reply : JSON.stringify(reply));
      });
    });
  });
  return { server, requests };
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * How many times slower than two busy cores the machine may be (KW_E2E_SLOW, 1 by default): every
 * limit below is that many times longer.
 */
export const SLOW =
  Number(process.env.KW_E2E_SLOW) > 0 ? Number(process.env.KW_E2E_SLOW) : 1;

/**
 * The limit of any one step of a test: a wait for the page, an element or a condition the test
 * brought about (waitUntil), a game server's start. It is no measure of how long a step takes, only
 * of how long to wait for one that will never come, so that a step that is merely slow on a busy
 * machine never reaches it. Every browser context made by launchBrowser takes it as its default; a
 * step is given a shorter one only where the test asserts that something happens promptly by design.
 */
export const STEP_MS = 120_000 * SLOW;

/** A test's overall limit, which holds all its steps (`{ timeout: TEST_MS }`). */
export const TEST_MS = 900_000 * SLOW;

/** A started game server is a Java process: on a busy machine its start alone can take long. */
export const SERVER_START_MS = STEP_MS;

export async function waitUntil(what, check, ms = STEP_MS) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what}`);
}

/** The process id the core wrote into the server folder (the record's first line), or null. */
export function serverPid(folder) {
  const file = path.join(folder, "kettleway-server.pid");
  return existsSync(file)
    ? Number(readFileSync(file, "utf8").split("\n")[0].trim())
    : null;
}

export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

const BROWSER_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

/**
 * Headless Chromium (KW_CHROMIUM, else Debian's), with `extraArgs` after the usual flags. Each of its
 * contexts (browser.newPage makes one too) waits STEP_MS for a step unless told otherwise.
 */
export async function launchBrowser(extraArgs = []) {
  const browser = await chromium.launch({
    executablePath: process.env.KW_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    args: [...BROWSER_ARGS, ...extraArgs],
    timeout: STEP_MS,
  });
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (options) => {
    const context = await newContext(options);
    context.setDefaultTimeout(STEP_MS);
    if (!process.env.KW_E2E_MOTION) await context.addInitScript(STILL);
    return context;
  };
  return browser;
}

// The loading skeletons' shimmer and the progress dialog's spinner turn for as long as they are
// shown, each frame a repaint: a skeleton on screen keeps headless Chromium at about 0.4 of a core,
// and on a busy machine the skeletons show the longest. No test looks at them turning, so the pages
// of launchBrowser's contexts hold them still (KW_E2E_MOTION=1 lets them turn).
function STILL() {
  const hold = () => {
    const style = document.createElement("style");
    style.textContent =
      ".skeleton-line, .progress-dialog-spin { animation: none !important; }";
    document.documentElement.append(style);
  };
  if (document.documentElement) hold();
  else document.addEventListener("DOMContentLoaded", hold, { once: true });
}

// The browser the tests of a file borrow (lendBrowser): started at the first loan, closed when the
// file's tests are done.
let lent = null;
after(async () => {
  const browser = await lent;
  lent = null;
  await browser?.close();
});

/**
 * The file's one browser, lent to a test as if its own: its newContext and newPage make contexts of
 * the test's own, which the loan's close() closes, leaving the browser to the next test. A start of
 * Chromium costs about a second of processor time; a context, a fraction of it.
 */
export async function lendBrowser() {
  lent ??= launchBrowser();
  const browser = await lent;
  const contexts = [];
  const newContext = async (options) => {
    const context = await browser.newContext(options);
    contexts.push(context);
    return context;
  };
  return {
    newContext,
    newPage: async (options) => (await newContext(options)).newPage(),
    close: async () => {
      // The browser itself may be closed already, the file's tests done.
      for (const context of contexts.splice(0))
        await context.close().catch(() => {});
    },
  };
}

/**
 * A server folder `name` in a new temporary folder (`prefix`), holding the fake game server as
 * "server.jar", an accepted EULA, a free port plus `properties` in server.properties, and
 * `fakeProperties` for the fake server; the core (`via`, the shared test host's by default) is told
 * to select it and give it `ramMb`.
 */
export async function fakeServerFolder({
  prefix,
  name,
  properties = "",
  fakeProperties,
  ramMb,
  via = core,
}) {
  mkdirSync(ARTIFACTS, { recursive: true });
  const root = mkdtempSync(path.join(os.tmpdir(), prefix));
  const folder = path.join(root, name);
  try {
    mkdirSync(folder);
    // A jar name without a version: the core starts it with the system's java, downloading nothing.
    copyFileSync(JAR, path.join(folder, "server.jar"));
    writeFileSync(path.join(folder, "eula.txt"), "eula=true\n");
    writeFileSync(
      path.join(folder, "server.properties"),
      `server-port=${await freePort()}\n${properties}`,
    );
    writeFileSync(path.join(folder, "fake-server.properties"), fakeProperties);
    await via("set_saved_server_folder", { folder });
    await via("set_server_ram_mb", { folder, ramMb });
  } catch (e) {
    await dropFakeServerFolder(root, folder, via);
    throw e;
  }
  return { root, folder };
}

/** Undoes fakeServerFolder, whatever happened: kills the server, forgets it, removes the folder. */
export async function dropFakeServerFolder(root, folder, via = core) {
  if (!root) return;
  const pid = serverPid(folder);
  if (pid && alive(pid)) process.kill(pid, "SIGKILL");
  // A server asked to stop goes on writing its world and logs while it saves (its record stays
  // until then): the folder goes once the core has seen the server end (a host already stopped
  // answers nothing).
  await waitUntil(
    "the server ended",
    async () =>
      !(await via("is_server_running", { folder }).catch(() => false)),
  );
  await via("remove_known_server", { folder }).catch(() => {});
  await via("set_saved_server_folder", { folder: "" }).catch(() => {});
  rmSync(root, { recursive: true, force: true });
}

// Registers the hooks of a suite run against one fake game server folder in one browser: the
// returned object holds `root`, `folder` and `browser` once the suite's `before` has run.
export function fakeServerSuite(options) {
  const suite = {};
  before(async () => {
    if (skipWithoutJar) return;
    Object.assign(suite, await fakeServerFolder(options));
    suite.browser = await lendBrowser();
  });
  after(async () => {
    await suite.browser?.close();
    if (skipWithoutJar) return;
    await dropFakeServerFolder(suite.root, suite.folder);
  });
  return suite;
}

/**
 * Collects what the page logs as an error and its uncaught exceptions. A refused command is an
 * answer (status 400), not a fault of the page; `ignore(msg)` passes over further console errors.
 */
export function collectProblems(page, ignore = () => false) {
  const problems = [];
  page.on("console", (msg) => {
    if (
      msg.type() === "error" &&
      !msg.text().includes("status of 400") &&
      !ignore(msg)
    )
      problems.push(msg.text());
  });
  page.on("pageerror", (err) => problems.push(String(err)));
  return problems;
}

/**
 * A page in a browser context of its own at `viewport`, kept from every address but the test
 * host's (what it would fetch from elsewhere is aborted, and the console errors that leaves are not
 * counted), with its problems collected. `options` adds to the context's (bypassCSP, to inject a
 * checker's script).
 */
export async function isolatedPage(browser, viewport, options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  await context.route(
    (url) => !url.href.startsWith(URL_BASE),
    (route) => route.abort(),
  );
  const page = await context.newPage();
  const problems = collectProblems(page, (msg) =>
    msg.text().includes("net::ERR_FAILED"),
  );
  return { context, page, problems };
}

/**
 * The lines of a console capture `now` that came after those of an earlier look, `then`: the capture
 * keeps a server's lines across its runs, and drops its oldest once it is full.
 */
function linesSince(then, now) {
  for (let dropped = 0; dropped < then.length; dropped++) {
    const kept = then.length - dropped;
    if (
      kept <= now.length &&
      then.slice(dropped).every((line, i) => line === now[i])
    )
      return now.slice(kept);
  }
  return now;
}

/**
 * Starts the server in `folder` through the core (`via`, the shared test host's by default) and
 * waits until its console shows it ready: the ready line of this run, not one an earlier run left in
 * the capture (its server is still starting, its RCON not yet there).
 */
export async function startUntilReady(folder, via = core) {
  const then = await via("get_console_capture", { folder });
  assert.equal(await via("start_server", { folder }), null);
  await waitUntil(
    "the ready line",
    async () =>
      linesSince(then, await via("get_console_capture", { folder })).some((l) =>
        /Done \(/.test(l),
      ),
    SERVER_START_MS,
  );
}

/**
 * Waits until the server in `folder` answers a console command through the core (`via`): for a
 * server started by the page (its power button, a restart), which shows it running well before its
 * console listens. A set-up that sends a command to such a server waits for this first. The command
 * asked is `list`, which changes nothing.
 */
export async function consoleAnswers(folder, via = core) {
  let last = null;
  const answers = () =>
    via("send_server_command", { folder, command: "list" }).then(
      () => true,
      (e) => {
        last = e;
        return false;
      },
    );
  await waitUntil(
    "the server's console to answer",
    answers,
    SERVER_START_MS,
  ).catch((e) => {
    throw new Error(`${e.message} (the last refusal: ${last})`);
  });
}

/** Asks the core to stop the server in `folder` (a failure is fine: it may be stopped already) and waits until it is. */
export async function stopAndWait(folder) {
  await core("stop_server", { folder }).catch(() => {});
  await waitUntil(
    "the stop",
    async () => !(await core("is_server_running", { folder })),
  );
}

/**
 * Counts the page's polls of the server in `folder` as they go out: each tick of the page's loop
 * first asks whether the server runs, and a tick begins only when the one before has ended.
 * `whole(n)` waits until n whole ticks have run since it was called. So a test lets the page see
 * what came before (a stop, a crash) and gives it room to do what it must not (take a stop for a
 * crash, restart a server), counted in the page's own looks rather than in seconds that a busy
 * machine overruns.
 */
export function pagePolls(page, folder) {
  let asked = 0;
  page.on("request", (req) => {
    if (
      req.url().endsWith("/ipc/get_server_run_state") &&
      req.postDataJSON()?.folder === folder
    )
      asked++;
  });
  return {
    whole: async (n) => {
      const from = asked;
      // The question of the tick after the nth: the nth has ended.
      await waitUntil(
        `${n} whole polls of the page`,
        () => asked >= from + n + 1,
      );
    },
  };
}

/**
 * Starts noting whether the page shows `text`, for one that passes by itself (a "Saved.", a notice):
 * answers the function that tells whether it has come since, however briefly. A wait for such a text
 * to be in sight may look for it too late on a busy machine, where each look takes a while.
 */
export async function noteShown(page, text) {
  await page.evaluate((t) => {
    const shown = (window.__kwShown ??= {});
    shown[t] = false;
    const look = (node) => {
      if (!shown[t] && node.textContent?.includes(t)) shown[t] = true;
    };
    look(document.body);
    new MutationObserver((changes) => {
      for (const change of changes) {
        if (change.type === "characterData") look(change.target);
        for (const node of change.addedNodes) look(node);
      }
    }).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  }, text);
  return () => page.evaluate((t) => window.__kwShown[t], text);
}

/**
 * Stops the page's clock where it stands (it was installed before the page loaded, with
 * `page.clock.install()`): the page's timers (an undo bar's, a notice's) wait however long the test's
 * steps take, until the test moves the clock (`page.clock.runFor(ms)`) or lets it run again
 * (`page.clock.resume()`).
 */
export async function holdPageClock(page) {
  // A moment a little ahead of the page's own: a pause at one already past is refused, and the page's
  // time may pass it between the question and the pause on a busy machine, then it is asked again.
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      return await page.clock.pauseAt(now + 1000);
    } catch (e) {
      if (!/past/.test(String(e))) throw e;
    }
  }
}

/**
 * Waits until the page has its fonts, has drawn what it was last told (two frames) and no animation
 * of it runs but those that never end (a spinner): a transition or an entrance is over, however
 * slowly a busy machine draws it. Not while the page's clock is held: its frames wait for the clock.
 */
export async function animationsDone(page) {
  await page.evaluate(() =>
    document.fonts.ready.then(
      () =>
        new Promise((done) =>
          requestAnimationFrame(() => requestAnimationFrame(done)),
        ),
    ),
  );
  await page.waitForFunction(() =>
    document
      .getAnimations()
      .every(
        (a) =>
          a.playState !== "running" ||
          a.effect?.getTiming().iterations === Infinity,
      ),
  );
}

/**
 * Asserts that nothing lies over the middle of `locator` now (a notice, a bar), where a click would
 * land, then clicks it (`options` as for a click; `{ trial: true }` only checks). A covered control
 * fails at once, where a click would wait for it to be uncovered until a limit that a busy machine's
 * slow steps could reach too.
 */
export async function clickUncovered(locator, options = {}) {
  await locator.scrollIntoViewIfNeeded();
  const over = await locator.evaluate((el) => {
    const r = el.getBoundingClientRect();
    const at = document.elementFromPoint(
      r.left + r.width / 2,
      r.top + r.height / 2,
    );
    if (at === null) return "nothing: it lies out of the window";
    return at === el || el.contains(at) ? null : at.outerHTML.slice(0, 100);
  });
  assert.equal(over, null, `what lies over ${locator}`);
  await locator.click(options);
}

/**
 * Shows the place `route` ("/players") by its address, and waits until its view is drawn: a heading
 * in the main area that was not there before. Until then the view before may still show, or none
 * (the view's script loading), and a look at the page would read that one. A route already shown
 * keeps its heading.
 */
export async function showRoute(page, route) {
  const before = await page.evaluateHandle(() => [
    ...document.querySelectorAll("main h1, main h2"),
  ]);
  const shown = await page.evaluate((r) => {
    const at = window.location.hash.slice(1).replace(/\?.*$/, "");
    window.location.hash = `#${r}`;
    return at === r;
  }, route);
  if (shown) await page.locator("main h1, main h2").first().waitFor();
  else
    await page.waitForFunction(
      (old) =>
        [...document.querySelectorAll("main h1, main h2")].some(
          (h) => !old.includes(h),
        ),
      before,
    );
  await before.dispose();
}

/** Whether the whole of `locator` lies inside a window of `viewport` (800×600 by default). */
export async function inSight(locator, viewport = { width: 800, height: 600 }) {
  const b = await locator.boundingBox();
  // Scrolling goes by whole pixels, so an element scrolled into sight may still end a fraction past the edge.
  const slack = 1;
  return (
    b !== null &&
    b.y >= -slack &&
    b.x >= -slack &&
    b.y + b.height <= viewport.height + slack &&
    b.x + b.width <= viewport.width + slack
  );
}

/**
 * What of the open dialogs does not fit: a dialog past the window's edges, and each visible control
 * of a dialog that does not lie across the dialog's box within it (its body may scroll, so only
 * sideways), each as "dialog name: what".
 */
export const dialogOverflow = (page) =>
  page.evaluate(() => {
    const found = [];
    const width = document.documentElement.clientWidth;
    const height = document.documentElement.clientHeight;
    for (const dialog of document.querySelectorAll('[role="dialog"]')) {
      const box = dialog.getBoundingClientRect();
      if (box.width === 0) continue;
      const name = `"${(dialog.getAttribute("aria-label") ?? document.getElementById(dialog.getAttribute("aria-labelledby"))?.textContent ?? "").trim()}"`;
      if (
        box.left < -0.5 ||
        box.top < -0.5 ||
        box.right > width + 0.5 ||
        box.bottom > height + 0.5
      )
        found.push(`${name} leaves the window`);
      for (const el of dialog.querySelectorAll(
        'button, input, select, textarea, a[href], [role="tab"], [role="switch"]',
      )) {
        const r = el.getBoundingClientRect();
        if (
          r.width === 0 ||
          r.height === 0 ||
          getComputedStyle(el).visibility === "hidden"
        )
          continue;
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
          const label = (
            el.getAttribute("aria-label") ??
            el.textContent ??
            el.getAttribute("placeholder") ??
            ""
          )
            .trim()
            .slice(0, 40);
          found.push(
            `${name}: "${label}" lies from ${Math.round(r.left)} to ${Math.round(r.right)} px, its box from ${Math.round(box.left)} to ${Math.round(box.right)}`,
          );
        }
      }
    }
    return found;
  });

/** Opens the wizard on `platform`'s version `version` with the name filled in and the EULA accepted; answers its Create button. */
export async function fillWizard(page, url, { platform, version, name }) {
  await page.goto(url);
  await page.getByRole("button", { name: platform }).click();
  await page.getByLabel("Game version").selectOption(version);
  await page.getByLabel("Server name").fill(name);
  await page
    .getByRole("checkbox", {
      name: "I have read and agree to the Minecraft EULA",
    })
    .check();
  return page.getByRole("button", { name: "Create Server" });
}

// The live region's shadow root is closed to the page's scripts: opened in a test's pages only, so
// that every text it is given is recorded as it comes.
const RECORD_SAID = () => {
  window.__said = [];
  const attach = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, { ...init, mode: "open" });
    new MutationObserver(() => {
      const text = root.textContent.trim();
      if (text !== "") window.__said.push(text);
    }).observe(root, { childList: true, subtree: true, characterData: true });
    return root;
  };
};

/** Has every page of `context` opened from now on record what its live region says (see `said`). */
export const recordSaid = (context) => context.addInitScript(RECORD_SAID);

/** What the page's live region has said, in order, since the page opened (with `recordSaid`). */
export const said = (page) => page.evaluate(() => window.__said);

/** Saves a screenshot of the page as `name` in the artifacts folder. */
export const screenshot = (page, name, options = {}) =>
  page.screenshot({ path: path.join(ARTIFACTS, name), ...options });

/**
 * A test host of the test's own, for a suite that needs what the shared one does not have: outside
 * services pointed at stand-ins (`endpoints`, service name -> base URL) and a changed environment
 * (`env`, merged over ours; outside addresses go to a closed port, as run.sh does); `args` adds
 * options (such as --allow-loopback-targets); `dataDir` is a data folder the suite prepared (else
 * one of the host's own, removed with it). Answers `{ url, token, core(name, args),
 * pageUrl(fragment), stop() }`.
 */
export async function startHost({
  endpoints = {},
  env = {},
  args = [],
  dataDir,
} = {}) {
  const work = mkdtempSync(path.join(os.tmpdir(), "kw-e2e-host-"));
  const data = dataDir ?? path.join(work, "data");
  mkdirSync(data, { recursive: true });
  writeFileSync(path.join(work, "endpoints.json"), JSON.stringify(endpoints));
  const child = spawn(
    HOST,
    [
      "--data-dir",
      data,
      "--memory-secrets",
      "--endpoints",
      path.join(work, "endpoints.json"),
      ...args,
    ],
    {
      env: {
        ...process.env,
        https_proxy: "http://127.0.0.1:9",
        http_proxy: "http://127.0.0.1:9",
        no_proxy: "127.0.0.1,localhost",
        ...env,
      },
      stdio: ["ignore", "pipe", "inherit"],
    },
  );
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
    }
    rmSync(work, { recursive: true, force: true });
  };
  try {
    const line = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        if (text.includes("\n")) resolve(text.split("\n")[0]);
      });
      child.once("exit", (code) =>
        reject(new Error(`the test host exited (${code}) before it was ready`)),
      );
      // Unreferenced: the limit must not keep the file's process alive once its tests are done.
      setTimeout(
        () =>
          reject(
            new Error(
              `the test host printed nothing within ${STEP_MS / 1000} s`,
            ),
          ),
        STEP_MS,
      ).unref();
    });
    const [url, token] = line.trim().split(" ");
    return {
      url,
      token,
      core: commandsAt(url, token),
      pageUrl: pageAt(url, token),
      stop,
    };
  } catch (e) {
    await stop();
    throw e;
  }
}

/**
 * Chooses the tab `name` of the view shown: in its tab bar where the bar has room for it, else in
 * the menu of the bar's "More" control, where the tabs that do not fit the window's width go.
 */
export async function chooseTab(page, name) {
  const tab = page.getByRole("tab", { name, exact: true });
  const more = page.locator("main .tab-more > button");
  await tab.or(more).first().waitFor();
  if ((await tab.count()) > 0) return tab.click();
  await more.first().click();
  await page.getByRole("menuitem", { name, exact: true }).click();
}

/**
 * The tab `name` of the view shown once it is the chosen one: selected in the tab list, or named on
 * the "More" button beside it (marked current) when it is one of the menu's.
 */
export const chosenTab = (page, name) =>
  page
    .getByRole("tab", { name, exact: true, selected: true })
    .or(
      page
        .locator('main .tab-more > button[aria-current="true"]')
        .filter({ hasText: new RegExp(`^${name}$`) }),
    );

/** The paths of the router's table, read from its source so that a route added later is walked too. */
export function routedPaths() {
  const source = readFileSync(
    new URL("../../web/src/app/AppRoutes.tsx", import.meta.url),
    "utf8",
  );
  const paths = [...source.matchAll(/\[\s*'(\/[a-z-]+)',/g)].map((m) => m[1]);
  assert.ok(paths.length >= 12, `the route table was read: ${paths}`);
  return ["/", ...paths];
}

/**
 * The labels of a tab bar's tabs, those in its "More" menu included (the menu is opened and closed).
 * The bar's controls are found by what they are, not by their place: which tabs fit in its row may
 * change while it is read (a menu or a scroll bar that comes and goes takes room).
 */
export async function tabLabels(page, bar) {
  const labels = (
    await bar
      .locator(':scope > [role="tablist"] > [role="tab"]')
      .allTextContents()
  ).map((t) => t.trim());
  const more = bar.locator(":scope > .tab-more > button");
  if ((await more.count()) === 0) return labels;
  await more.click();
  for (const t of await bar.getByRole("menuitem").allTextContents())
    if (!labels.includes(t.trim())) labels.push({ more: t.trim() });
  await more.click();
  return labels;
}

/**
 * Chooses a tab `tabLabels` named in `bar`: in its row, or in its "More" menu, wherever the bar has
 * it now (`{ more }` only says where it was when read).
 */
export async function chooseInBar(bar, label) {
  const name = typeof label === "string" ? label : label.more;
  const inRow = bar.getByRole("tab", { name, exact: true });
  const more = bar.locator(":scope > .tab-more > button");
  await waitUntil(
    `the tab "${name}" in its row or behind "More"`,
    async () => (await inRow.count()) > 0 || (await more.count()) > 0,
  );
  if ((await inRow.count()) > 0) return inRow.click();
  await more.click();
  await bar.getByRole("menuitem", { name, exact: true }).click();
}
