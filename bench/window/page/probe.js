// Loaded beside the page in the window bench's build of the program. It measures what a user waits
// for: the page's first paint, and the round trip of a trivial command through the web view's
// message handler to the core and back. Each figure leaves through the opener plugin as an address
// on a closed loopback port; the bench puts its own `xdg-open` first on the program's PATH and
// reads the addresses from there.
const REPORT = 'http://127.0.0.1:9/kw-bench/';
const WARM_UP = 200;
const CALLS = 2000;

const handler = window.webkit?.messageHandlers?.kettleway;

function call(cmd, args = {}) {
  return handler.postMessage({ cmd, args });
}

function report(what, figures) {
  return call('plugin:opener|open_url', { url: `${REPORT}${what}?${new URLSearchParams(figures)}` });
}

// The wall-clock time (ms since the epoch) of the first contentful paint, or, where the engine
// gives no paint entries, of the frame after the one that first showed the page's content.
function firstPaint() {
  return new Promise((resolve) => {
    try {
      const observer = new PerformanceObserver((list) => {
        for (const e of list.getEntries()) {
          if (e.name === 'first-contentful-paint') {
            observer.disconnect();
            resolve({ at: performance.timeOrigin + e.startTime, how: 'paint-entry' });
          }
        }
      });
      observer.observe({ type: 'paint', buffered: true });
    } catch {
      // no paint timing: the frames below decide
    }
    const root = document.getElementById('root');
    const shown = () => {
      if (!root || root.childElementCount === 0) return false;
      requestAnimationFrame(() =>
        requestAnimationFrame(() => resolve({ at: performance.timeOrigin + performance.now(), how: 'frame' })),
      );
      return true;
    };
    if (!shown()) {
      const m = new MutationObserver(() => {
        if (shown()) m.disconnect();
      });
      m.observe(root ?? document.body, { childList: true, subtree: true });
    }
  });
}

// The smallest step of performance.now() seen, in milliseconds. The engine clamps its clock (to
// 1 ms where the page is not isolated), too coarse for one call.
function clockStep() {
  let step = Infinity;
  for (let i = 0; i < 50; i++) {
    const a = performance.now();
    let b = performance.now();
    while (b === a) b = performance.now();
    step = Math.min(step, b - a);
  }
  return step;
}

// Spins until the clock steps; answers the new reading and the loops it took.
function nextStep() {
  const a = performance.now();
  let b = a;
  let loops = 0;
  while (b === a) {
    b = performance.now();
    loops++;
  }
  return { at: b, loops };
}

// A finer clock than the engine's: a call starts right at a step of the clock, and where it ends
// within its step is read from how long the clock then takes to step again, in loops of a known
// speed (the median loops of a whole step).
function edgeTimer(step) {
  const whole = [];
  nextStep();
  for (let i = 0; i < 200; i++) whole.push(nextStep().loops);
  whole.sort((x, y) => x - y);
  const loopsPerStep = whole[whole.length >> 1];
  return async (work) => {
    const start = nextStep().at;
    await work();
    const seen = performance.now();
    const { loops } = nextStep();
    const leftOfStep = Math.min(1, loops / loopsPerStep) * step;
    return seen + step - leftOfStep - start;
  };
}

// The wall-clock time of the frame that first showed a usable view: the page's own frame (drawn by
// its script, not the static one of index.html) with a view in its main area.
function usableView() {
  return new Promise((resolve) => {
    const usable = () => document.querySelector('.app main.main')?.firstElementChild != null;
    const done = () =>
      requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.timeOrigin + performance.now())));
    if (usable()) return done();
    const m = new MutationObserver(() => {
      if (usable()) {
        m.disconnect();
        done();
      }
    });
    m.observe(document.documentElement, { childList: true, subtree: true });
  });
}

// The steps between the first paint and the first usable view, as wall-clock times: when the
// page's own frame was first drawn (its script and stylesheet in, React's first render done), when
// the core had answered the page's start-up questions about the saved server and the known servers,
// and when the page first left "/" for the place to start (the view's script and render follow).
const steps = { rendered: 0, answered: 0, placed: 0 };
const now = () => performance.timeOrigin + performance.now();
if (handler) {
  try {
    const post = handler.postMessage.bind(handler);
    const pending = new Set(['get_saved_server_folder', 'get_known_servers']);
    handler.postMessage = (message) => {
      const answer = post(message);
      if (pending.delete(message?.cmd)) answer.then(() => (steps.answered = Math.max(steps.answered, now())), () => {});
      return answer;
    };
  } catch {
    // the handler cannot be wrapped: no figure for the answers
  }
  for (const kind of ['pushState', 'replaceState']) {
    const original = history[kind].bind(history);
    history[kind] = (...args) => {
      const result = original(...args);
      if (!steps.placed && !/^#?\/?$/.test(location.hash)) steps.placed = now();
      return result;
    };
  }
  const drawn = () => {
    if (!steps.rendered && document.querySelector('.app')) steps.rendered = now();
    return steps.rendered !== 0;
  };
  if (!drawn()) {
    const m = new MutationObserver(() => drawn() && m.disconnect());
    m.observe(document.documentElement, { childList: true, subtree: true });
  }
}

function percentile(sorted, p) {
  const rank = Math.min(sorted.length, Math.max(1, Math.ceil((p / 100) * sorted.length)));
  return sorted[rank - 1];
}

async function measure() {
  const usable = usableView();
  const paint = await firstPaint();
  const nav = performance.getEntriesByType('navigation')[0];
  await report('first-paint', {
    at: paint.at.toFixed(3),
    how: paint.how,
    navigation_at: performance.timeOrigin.toFixed(3),
    response_end_ms: (nav?.responseEnd ?? 0).toFixed(1),
    dom_loaded_ms: (nav?.domContentLoadedEventEnd ?? 0).toFixed(1),
  });
  const usableAt = await usable;
  await report('usable', {
    at: usableAt.toFixed(3),
    rendered_at: steps.rendered.toFixed(3),
    answered_at: steps.answered.toFixed(3),
    placed_at: steps.placed.toFixed(3),
  });
  // The start-up calls of the page settle before the round trips are timed.
  await new Promise((r) => setTimeout(r, 2000));
  for (let i = 0; i < WARM_UP; i++) await call('get_platform');
  const step = clockStep();
  const time = edgeTimer(step);
  const took = [];
  for (let i = 0; i < CALLS; i++) took.push((await time(() => call('get_platform'))) * 1000);
  const t0 = performance.now();
  for (let i = 0; i < CALLS; i++) await call('get_platform');
  const mean = ((performance.now() - t0) * 1000) / CALLS;
  took.sort((x, y) => x - y);
  await report('ipc', {
    calls: CALLS,
    p50_us: percentile(took, 50).toFixed(1),
    p99_us: percentile(took, 99).toFixed(1),
    mean_us: mean.toFixed(1),
    timed_mean_us: (took.reduce((a, b) => a + b, 0) / took.length).toFixed(1),
    clock_step_us: (step * 1000).toFixed(1),
  });
}

if (handler) measure().catch((e) => report('error', { message: String(e?.message ?? e) }));
