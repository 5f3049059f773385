import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../test/core';
import { activityFeed, activityFor } from './activityFeed';
import { crashNotices } from '../notices/crashNotice';

// The newest crash notice, or null.
const crashNotice = { get: () => crashNotices.get().at(-1) ?? null };
import { notices } from '../notices/notices';
import { playerRoster } from './roster';
import {
  markRequestedStop,
  selectedServer,
  serverBooting,
  serverRestarting,
  serverRunning,
  serverStopping,
  takeRequestedStop,
} from '../state/stores';
import { setAutomationEngine } from './automationHooks';
import { consoleBuffer } from './consoleBuffer';
import { installSim, names, server, settle, type Sim } from './core.fixture';
import {
  READS_PER_TICK,
  SelectedServerLoop,
  crashExcerptLines,
  inSlices,
  mergeCapture,
  repeatAfterEach,
  startSelectedServerPolling,
  syncSelectedServer,
  unseenCaptureLines,
} from './loop';
import { trackStart } from './starts';

const A = '/srv/alpha';
const B = '/srv/beta';
const log = (msg: string, clock = '10:00:00') => `[${clock}] [Server thread/INFO]: ${msg}`;
const DONE = log('Done (3.512s)! For help, type "help"');
/** The page of a log read in pages (as the core reads it): a little above the size after which the loop reads on. */
const PAGE = 80_000;

let triggers: unknown[][];
let hooks: string[];

beforeEach(() => {
  for (const s of [serverRunning, serverBooting, serverStopping, serverRestarting]) s.set(false);
  selectedServer.set(null);
  playerRoster.set(new Map());
  consoleBuffer.set([]);
  activityFeed.set(new Map());
  crashNotices.set([]);
  notices.set([]);
  takeRequestedStop(A);
  takeRequestedStop(B);
  triggers = [];
  hooks = [];
  setAutomationEngine({
    fireAutomationTrigger: (...args) => triggers.push(args),
    checkServerEmptyRules: (f) => hooks.push(`empty:${f}`),
    resetServerEmptyTimer: (f) => hooks.push(`reset:${f}`),
    loadAutomationRules: () => Promise.reject(new Error('rules unreadable')),
  });
});

afterEach(() => {
  setAutomationEngine(null);
  vi.useRealTimers();
});

const feed = (folder = A) => activityFor(folder).map((e) => [e.type, e.message]);

/** A loop that has seen `A` running once, with `lines` in its log. */
async function runningLoop(lines: string[] = [], init: Partial<Sim> = {}) {
  const { sim, calls } = installSim({ saved: A, servers: { [A]: server({ running: true, log: [...lines] }) }, ...init });
  const loop = new SelectedServerLoop();
  await loop.tick();
  await settle();
  return { sim, calls, loop, a: sim.servers[A] };
}

describe('a newly selected server', () => {
  it('replays its log into the console and the roster only, then follows its new lines', async () => {
    serverBooting.set(true);
    const old = [log('Alex joined the game', '09:00:00'), log('Steve joined the game'), log('Steve left the game'), DONE];
    const { sim, calls, loop, a } = await runningLoop(old);
    expect(consoleBuffer.get()).toEqual(old);
    expect([...playerRoster.get().keys()]).toEqual(['Alex']);
    expect(serverBooting.get()).toBe(false);
    expect(sim.sessions).toEqual([]);
    expect(sim.webhooks).toEqual([]);
    expect(triggers).toEqual([]);
    expect(feed()).toEqual([]);
    expect(notices.get()).toEqual([]);
    expect(hooks).toEqual([`reset:${A}`, `empty:${A}`]);
    expect(names(calls).filter((c) => c !== 'get_server_info')).toEqual([
      'get_saved_server_folder',
      'get_server_run_state',
      'get_server_started_at',
      'read_server_log',
    ]);

    a.log.push(
      log('Bob joined the game'),
      log('<Mallory> Eve joined the game'),
      log('Alex left the game'),
      log('Bob has made the advancement [Stone Age]'),
    );
    calls.length = 0;
    await loop.tick();
    await settle();
    expect(calls.find((c) => c.cmd === 'read_server_log')?.args).toEqual({ folder: A, offset: 4 });
    expect(consoleBuffer.get()).toHaveLength(8);
    expect([...playerRoster.get().keys()]).toEqual(['Bob']);
    expect(sim.sessions.map((s) => s.name)).toEqual(['Alex']);
    expect(feed()).toEqual([
      ['advancement', 'Bob earned [Stone Age]'],
      ['leave', 'Alex left the game'],
      ['join', 'Bob joined the game'],
    ]);
    expect(activityFor(A)[0].server).toBe('alpha');
    expect(sim.webhooks).toEqual(['🟢 **Bob** joined alpha.', '🔴 **Alex** left alpha.']);
    expect(triggers).toEqual([
      [A, 'player_join', 'Bob'],
      [A, 'player_leave'],
    ]);
  });

  it('longer than a page is replayed whole in its first tick, and only its end is new', async () => {
    const old = Array.from({ length: 6000 }, (_, i) => log(`Old line ${i + 1}`));
    old[3000] = log('Steve joined the game');
    old[5000] = DONE;
    const { sim, calls, loop, a } = await runningLoop([], { servers: { [A]: server({ running: true, log: old, pageBytes: PAGE }) } });
    expect(names(calls).filter((c) => c === 'read_server_log').length).toBeGreaterThan(3);
    expect(consoleBuffer.get()).toEqual(old.slice(-500));
    expect([...playerRoster.get().keys()]).toEqual(['Steve']);
    expect(sim.webhooks).toEqual([]);
    expect(triggers).toEqual([]);
    expect(feed()).toEqual([]);

    a.log.push(log('Steve left the game'));
    await loop.tick();
    expect(consoleBuffer.get().at(-1)).toBe(log('Steve left the game'));
    expect(sim.webhooks).toEqual(['🔴 **Steve** left alpha.']);
    expect(feed()).toEqual([['leave', 'Steve left the game']]);
  });

  it('stays a replay over more than one tick until a read reaches the end of its log', async () => {
    // Lines long enough that the log takes more reads than one tick makes: the tick after the
    // first still reads old lines, among them a join near the end.
    const pad = 'x'.repeat(Math.ceil(((READS_PER_TICK + 8) * PAGE) / 6000));
    const old = Array.from({ length: 6000 }, (_, i) => log(`Old line ${i + 1} ${pad}`));
    old[5900] = log('Steve joined the game');
    const { sim, calls, loop, a } = await runningLoop([], { servers: { [A]: server({ running: true, log: old, pageBytes: PAGE }) } });
    const reads = () => names(calls).filter((c) => c === 'read_server_log').length;
    expect(reads()).toBe(READS_PER_TICK);
    calls.length = 0;
    await loop.tick();
    await settle();
    expect(reads()).toBeGreaterThan(1);
    expect(consoleBuffer.get().at(-1)).toBe(old.at(-1));
    expect([...playerRoster.get().keys()]).toEqual(['Steve']);
    expect(sim.webhooks).toEqual([]);
    expect(triggers).toEqual([]);
    expect(feed()).toEqual([]);

    a.log.push(log('Alex joined the game'));
    await loop.tick();
    expect(sim.webhooks).toEqual(['🟢 **Alex** joined alpha.']);
    expect(feed()).toEqual([['join', 'Alex joined the game']]);
  });

  it('is read from the start of its log again when it is selected anew', async () => {
    const { sim, calls, loop } = await runningLoop([log('a'), log('b')]);
    sim.servers[B] = server({ running: true, log: [log('c')] });
    sim.saved = B;
    await loop.tick();
    expect(consoleBuffer.get()).toEqual([log('c')]);
    sim.saved = A;
    calls.length = 0;
    await loop.tick();
    expect(calls.find((c) => c.cmd === 'read_server_log')?.args).toEqual({ folder: A, offset: 0 });
    expect(consoleBuffer.get()).toEqual([log('a'), log('b')]);
  });
});

describe('a flood of lines', () => {
  /** A clock that moves 5 ms each time it is read: the work's budget runs out every few pieces. */
  const slowClock = () => {
    let now = 0;
    vi.spyOn(performance, 'now').mockImplementation(() => (now += 5));
  };

  it('is taken over several tasks, in order, none lost', async () => {
    slowClock();
    const lines = Array.from({ length: 2000 }, (_, i) => `line ${i}`);
    const taken: string[] = [];
    const done = inSlices(lines, (piece) => taken.push(...piece));
    const inFirstTask = taken.length;
    await done;
    expect(inFirstTask).toBeGreaterThan(0);
    expect(inFirstTask).toBeLessThan(lines.length);
    expect(taken).toEqual(lines);
  });

  it('reaches the console, the roster, the feed and the triggers whole and in order, over several reads of one tick', async () => {
    const { loop, a, calls } = await runningLoop([], { servers: { [A]: server({ running: true, log: [DONE], pageBytes: PAGE }) } });
    slowClock();
    const flood = Array.from({ length: 6000 }, (_, i) => log(`Flood line ${i + 1}`));
    flood[1200] = log('Bob joined the game');
    flood[4500] = log('Bob left the game');
    a.log.push(...flood);
    calls.length = 0;
    await loop.tick();
    expect(names(calls).filter((c) => c === 'read_server_log').length).toBeGreaterThan(3);
    expect(consoleBuffer.get()).toEqual(flood.slice(-500));
    expect(playerRoster.get().size).toBe(0);
    expect(feed()).toEqual([
      ['leave', 'Bob left the game'],
      ['join', 'Bob joined the game'],
    ]);
    expect(triggers).toEqual([
      [A, 'player_join', 'Bob'],
      [A, 'player_leave'],
    ]);
  });
});

describe('a stop', () => {
  it('that nobody asked for is a crash: one notice, feed entry, webhook and trigger', async () => {
    const lines = Array.from({ length: 70 }, (_, i) => log(`line ${i}`));
    const { sim, calls, loop, a } = await runningLoop(lines);
    playerRoster.set(new Map([['Alex', 1]]));
    a.running = false;
    a.log.push(log('Encountered an unexpected exception'));
    a.capture = [...a.log, 'java.lang.IllegalStateException: Fake crash requested', '\tat Main.tick(Main.java:10)'];
    calls.length = 0;
    await loop.tick();
    await settle();

    const notice = crashNotice.get();
    expect(notice?.folder).toBe(A);
    // The excerpt is the run's last 60 lines: its log's end, then what only the capture holds.
    expect(notice?.excerpt).toBe([...a.capture.slice(-60)].join('\n'));
    expect(notice?.excerpt.split('\n').at(-1)).toBe('\tat Main.tick(Main.java:10)');
    expect(feed()).toEqual([['crash', 'Server stopped unexpectedly (possible crash)']]);
    expect(sim.webhooks).toEqual(['🔴 **alpha** stopped unexpectedly (possible crash).']);
    expect(triggers).toEqual([[A, 'crash']]);
    expect(playerRoster.get().size).toBe(0);
    expect(names(calls)).toEqual([
      'get_saved_server_folder',
      'get_server_run_state',
      'consume_remote_stop',
      'report_farlink_status_now',
      'read_server_log',
      'get_console_capture',
      'read_server_log',
      'send_discord_notification',
    ]);
    // The log's last line, then what only the capture holds.
    expect(consoleBuffer.get().slice(-3)).toEqual([
      log('Encountered an unexpected exception'),
      'java.lang.IllegalStateException: Fake crash requested',
      '\tat Main.tick(Main.java:10)',
    ]);
    expect(consoleBuffer.get()).toHaveLength(73);

    // Later ticks of the stopped server add nothing, until the capture grows.
    crashNotices.set([]);
    const shown = consoleBuffer.get();
    await loop.tick();
    await loop.tick();
    expect(consoleBuffer.get()).toBe(shown);
    expect(crashNotice.get()).toBeNull();
    a.capture.push('late line');
    await loop.tick();
    expect(consoleBuffer.get().slice(-2)).toEqual(['\tat Main.tick(Main.java:10)', 'late line']);
    expect(feed()).toHaveLength(1);
  });

  it.each([
    // [how the second run was started, whether the loop saw it run before it crashed]
    ['from outside the page', true],
    ['by the page', false],
  ])("after another run's crash, of a run started %s (seen running: %s), is told with that run's own last lines", async (_how, seen) => {
    const run = (n: number, more: string[] = []) => [
      log('Starting minecraft server version 1.20.1'),
      log(`World marker: run ${n}`),
      ...more,
    ];
    const crashLines = (n: number) => [DONE, log(`Encountered an unexpected exception in run ${n}`)];
    const { loop, a } = await runningLoop(run(1));
    Object.assign(a, { running: false, log: [...a.log, ...crashLines(1)] });
    a.capture = [...a.log, 'java.lang.IllegalStateException: run 1'];
    await loop.tick();
    expect(crashNotice.get()?.excerpt).toContain('World marker: run 1');

    // The second run: its log as long as the first's, its crash soon after its ready line.
    crashNotices.set([]);
    a.log = run(2);
    if (seen) {
      Object.assign(a, { running: true, startedAt: 2 });
      a.capture = [...a.capture, ...a.log];
      await loop.tick();
    } else {
      serverBooting.set(true);
      await trackStart(A, Promise.resolve(null));
    }
    a.running = false;
    a.log = run(2, crashLines(2));
    a.capture = [...a.capture.filter((l) => !a.log.includes(l)), ...a.log, 'java.lang.IllegalStateException: run 2'];
    await loop.tick();
    expect(crashNotice.get()?.excerpt.split('\n')).toEqual([...run(2, crashLines(2)), 'java.lang.IllegalStateException: run 2']);
  });

  it.each([
    ['asked for in the page for this server', () => markRequestedStop(A), {}],
    ['asked for in the page without a server', () => markRequestedStop(), {}],
    ['asked for from the core', () => {}, { remoteStop: true }],
    ['asked for in the page and marked by the core', () => markRequestedStop(A), { remoteStop: true }],
  ])('%s is no crash, and leaves no mark behind', async (_what, mark, native) => {
    const { sim, loop, a } = await runningLoop();
    playerRoster.set(new Map([['Alex', 1]]));
    mark();
    Object.assign(a, native, { running: false });
    await loop.tick();
    await settle();
    expect(crashNotice.get()).toBeNull();
    expect(feed()).toEqual([]);
    expect(sim.webhooks).toEqual([]);
    expect(playerRoster.get().size).toBe(0);
    expect(a.remoteStop).toBe(false);
    expect(takeRequestedStop(A)).toBe(false);
  });

  it('while the core restarts the server is a restart', async () => {
    const { loop, a } = await runningLoop();
    Object.assign(a, { running: false, restarting: true });
    await loop.tick();
    expect(serverRestarting.get()).toBe(true);
    expect(crashNotice.get()).toBeNull();
    expect(feed()).toEqual([['restart', 'Server restarting']]);
    await loop.tick();
    expect(feed()).toHaveLength(1);
  });

  it('asked for another server does not hide a crash of this one', async () => {
    const { loop, a } = await runningLoop();
    markRequestedStop(B);
    a.running = false;
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(A);
    expect(takeRequestedStop(B)).toBe(true);
  });

  it('is not taken from a failed running check, which keeps the state as it was', async () => {
    const { sim, loop, a } = await runningLoop();
    sim.fail.get_server_run_state = 'poisoned lock: another task failed inside';
    await loop.tick();
    expect(serverRunning.get()).toBe(true);
    expect(crashNotice.get()).toBeNull();
    delete sim.fail.get_server_run_state;
    a.running = false;
    await loop.tick();
    expect(serverRunning.get()).toBe(false);
    expect(crashNotice.get()?.folder).toBe(A);
  });

  it('is not seen in a switch from a running server to a stopped one', async () => {
    const { sim, loop } = await runningLoop([log('Alex joined the game')]);
    sim.servers[B] = server({ log: [log('old line')], capture: ['captured'] });
    sim.saved = B;
    await loop.tick();
    expect(serverRunning.get()).toBe(false);
    expect(crashNotice.get()).toBeNull();
    expect(playerRoster.get().size).toBe(0);
    expect(consoleBuffer.get()).toEqual([log('old line'), 'captured']);
  });
});

describe('a crash excerpt', () => {
  const run1 = ['[09:00:00] start', '[09:00:01] marker one', '[09:00:02] crash one'];
  it.each([
    [
      'the log and the capture hold the same lines',
      ['[10:00:00] start', '[10:00:02] crash two'],
      ['[10:00:00] start', '[10:00:02] crash two', 'trace two'],
    ],
    [
      'the log begins with a line the capture lacks',
      ['[10:00:00] debug', '[10:00:00] start', '[10:00:02] crash two'],
      ['[10:00:00] debug', '[10:00:00] start', '[10:00:02] crash two', 'trace two'],
    ],
  ])("holds the run's own lines only when %s", (_what, tail, expected) => {
    const capture = [...run1, 'trace one', '[10:00:00] start', '[10:00:02] crash two', 'trace two'];
    expect(crashExcerptLines(tail, capture)).toEqual(expected);
  });

  it("is the capture's end without a log, and at most 60 lines", () => {
    const many = Array.from({ length: 70 }, (_, i) => `line ${i}`);
    expect(crashExcerptLines([], [...run1, ...many])).toEqual(many.slice(10));
    expect(crashExcerptLines(many, many)).toEqual(many.slice(10));
  });
});

describe('the console of earlier runs', () => {
  // Three runs of one server in the core's capture, oldest first: the first crashed. Each run also
  // wrote a line to its standard output only, the same text every time (the log never has it).
  const JVM = 'WARNING: Using incubator modules: jdk.incubator.vector';
  const run = (at: string, last: string[]) => [
    log('Starting minecraft server version 1.20.1', `${at}:00`),
    JVM,
    log(DONE, `${at}:05`),
    ...last,
  ];
  const crashed = run('10:00', [
    log('Encountered an unexpected exception', '10:01:00'),
    'java.lang.IllegalStateException: Fake crash requested',
  ]);
  const second = run('10:02', [log('Stopping the server', '10:03:00')]);
  const third = run('10:04', [log('Stopping the server', '10:05:00')]);
  /** The run's lines that its latest.log holds. */
  const logOf = (lines: string[]) => lines.filter((l) => l.startsWith('['));

  it('shows every run in the order it ran when a stopped server is selected', async () => {
    installSim({ saved: A, servers: { [A]: server({ log: logOf(third), capture: [...crashed, ...second, ...third] }) } });
    await new SelectedServerLoop().tick();
    expect(consoleBuffer.get()).toEqual([...crashed, ...second, ...third]);
  });

  it('shows the earlier runs above the one it followed when that one stops, and lines cleared stay away', async () => {
    const { loop, a } = await runningLoop(logOf(third).slice(0, 2));
    a.capture = [...crashed, ...second, ...third.slice(0, 3)];
    a.log.push(log('Stopping the server', '10:05:00'));
    a.capture.push(log('Stopping the server', '10:05:00'));
    a.running = false;
    markRequestedStop(A);
    await loop.tick();
    expect(consoleBuffer.get()).toEqual([...crashed, ...second, ...third]);

    // Another run, followed from its start, cleared in the console half way.
    a.running = true;
    const fourth = run('10:06', [log('Stopping the server', '10:07:00'), 'Server process ended.']);
    a.log = logOf(fourth).slice(0, 2);
    await loop.tick();
    consoleBuffer.set([]);
    a.log = logOf(fourth);
    a.capture.push(...fourth);
    a.running = false;
    markRequestedStop(A);
    await loop.tick();
    expect(consoleBuffer.get()).toEqual(fourth.slice(3));
  });

  // A run started from outside the page (the local API, the relay, a rule) writes a log of its own,
  // no shorter than the last one's: shown from its start whether or not a tick saw the stop between.
  it.each([
    ['stopped and started again between two ticks', false],
    ['seen stopped in between', true],
  ])('follows each run from its start when the server was %s', async (_, seenStopped) => {
    const first = run('10:00', []);
    const second = run('10:02', [log('Steve joined the game', '10:02:10'), log('Steve left the game', '10:02:20')]);
    const stop = (at: string) => log('Stopping the server', at);
    const { loop, a } = await runningLoop(logOf(first));
    a.capture = [...first];
    a.log.push(stop('10:01:00'));
    a.capture.push(stop('10:01:00'));
    if (seenStopped) {
      a.running = false;
      markRequestedStop(A);
      await loop.tick();
      a.running = true;
    }
    a.startedAt = 2;
    a.log = logOf(second);
    a.capture.push(...second);
    await loop.tick();
    expect(consoleBuffer.get().slice(-4)).toEqual(logOf(second));

    a.running = false;
    a.log.push(stop('10:03:00'));
    a.capture.push(stop('10:03:00'));
    markRequestedStop(A);
    await loop.tick();
    expect(consoleBuffer.get()).toEqual(a.capture);
  });
});

/** Holds the next log reads back: `reached` settles as the first is asked, `read` lets them go on. */
function holdLogRead(sim: Sim) {
  const [reached, read] = [deferred<void>(), deferred<void>()];
  sim.hold = (cmd) => {
    if (cmd !== 'read_server_log') return undefined;
    reached.resolve();
    return read.promise;
  };
  return { reached, read };
}

describe('a start from the title bar', () => {
  it('is no crash while its command is in flight, and one when the server died after it answered', async () => {
    const { loop, a } = await runningLoop();
    a.running = false;
    await loop.tick(); // a requested stop, say
    crashNotices.set([]);
    activityFeed.set(new Map());

    serverBooting.set(true);
    const start = deferred<null>();
    const started = trackStart(A, start.promise);
    await loop.tick();
    await loop.tick();
    expect(serverBooting.get()).toBe(true);
    expect(crashNotice.get()).toBeNull();

    start.resolve(null);
    await started;
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(A);
    expect(serverBooting.get()).toBe(false);
    crashNotices.set([]);
    await loop.tick();
    expect(crashNotice.get()).toBeNull();
  });

  it('that ends while a tick is asking about the server is no crash, and the server is then announced ready', async () => {
    const { sim, loop, a } = await runningLoop();
    a.running = false;
    await loop.tick();
    crashNotices.set([]);
    activityFeed.set(new Map());

    serverBooting.set(true);
    const start = deferred<null>();
    const started = trackStart(A, start.promise);
    // The tick learns that the server does not run yet; the start ends before the tick goes on.
    const asked = deferred<void>();
    sim.holdAnswer = (cmd) => (cmd === 'get_server_run_state' ? asked.promise : undefined);
    const tick = loop.tick();
    await settle();
    a.running = true;
    a.log.push(DONE);
    start.resolve(null);
    await started;
    asked.resolve();
    await tick;
    sim.holdAnswer = undefined;
    expect(crashNotice.get()).toBeNull();
    expect(serverBooting.get()).toBe(true);

    await loop.tick();
    expect(notices.get().map((n) => n.message)).toContain('alpha is ready - it finished starting up.');
    expect(feed().filter(([type]) => type === 'crash')).toEqual([]);
  });

  it.each([
    // [what, how the run's first lines show the server ready]
    ['the online line after the first read', 'line'],
    ['the open port, when the first read already held the online line', 'port'],
  ])('clicked before the first tick is announced ready, by %s', async (_what, way) => {
    // The page has just opened: the start is sent before the loop has read anything of the server.
    const { sim } = installSim({ saved: A, servers: { [A]: server({ log: [log('Stopping the server'), DONE] }) } });
    const a = sim.servers[A];
    serverBooting.set(true);
    await trackStart(A, Promise.resolve(null));
    Object.assign(a, { running: true, log: [log('Starting minecraft server version 1.20.1')] });
    if (way === 'port') a.log.push(DONE);
    const loop = new SelectedServerLoop();
    await loop.tick();
    await settle();
    if (way === 'line') {
      expect(serverBooting.get()).toBe(true);
      a.log.push(DONE);
    } else {
      a.portOpen = true;
    }
    await loop.tick();
    await settle();
    expect(serverBooting.get()).toBe(false);
    expect(notices.get().map((n) => n.message)).toEqual(['alpha is ready - it finished starting up.']);
    expect(sim.webhooks).toEqual(['🟢 **alpha** is online.']);
  });

  it.each([
    // [which tick reads the log when Start is clicked, ticks before it]
    ['the first tick, on a page just opened', 0],
    ['a later tick', 1],
  ])('clicked while %s reads the stopped server keeps its booting flag, and the server is announced ready', async (_which, before) => {
    const { sim } = installSim({ saved: A, servers: { [A]: server({ log: [log('Stopping the server')] }) } });
    const a = sim.servers[A];
    const loop = new SelectedServerLoop();
    for (let i = 0; i < before; i++) await loop.tick();
    // The tick has learnt that the server does not run; Start is clicked while it reads the log.
    const { reached, read } = holdLogRead(sim);
    const tick = loop.tick();
    await reached.promise;
    serverBooting.set(true);
    const start = deferred<null>();
    const started = trackStart(A, start.promise);
    read.resolve();
    await tick;
    sim.hold = undefined;
    const [booting, notice] = [serverBooting.get(), crashNotice.get()];
    Object.assign(a, { running: true, startedAt: 2, log: [log('Starting minecraft server version 1.20.1')] });
    start.resolve(null);
    await started;
    expect(booting).toBe(true);
    expect(notice).toBeNull();
    await loop.tick();
    a.log.push(DONE);
    await loop.tick();
    await settle();
    expect(notices.get().map((n) => n.message)).toEqual(['alpha is ready - it finished starting up.']);
    expect(sim.webhooks).toEqual(['🟢 **alpha** is online.']);
    expect(triggers).toContainEqual([A, 'server_online']);
    expect(feed().filter(([type]) => type === 'crash')).toEqual([]);
  });

  it('asked and answered while a tick reads the stopped server keeps its booting flag: the answer did not see it', async () => {
    const { sim, loop, a } = await runningLoop();
    a.running = false;
    await loop.tick(); // a requested stop, say
    crashNotices.set([]);
    const { reached, read } = holdLogRead(sim);
    const tick = loop.tick();
    await reached.promise;
    // Neither in flight when the tick asked, nor any more when it ends: only asked since.
    serverBooting.set(true);
    await trackStart(A, Promise.resolve(null));
    read.resolve();
    await tick;
    sim.hold = undefined;
    expect(serverBooting.get()).toBe(true);
    expect(crashNotice.get()).toBeNull();
  });

  it("takes the server's crash notice away once it has started, as does the loop seeing it run again", async () => {
    const { loop, a } = await runningLoop();
    a.running = false;
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(A);
    // A start that fails leaves the notice up.
    serverBooting.set(true);
    await expect(trackStart(A, Promise.reject('Java 21 is required'))).rejects.toBe('Java 21 is required');
    expect(crashNotice.get()?.folder).toBe(A);
    await trackStart(A, Promise.resolve(null));
    expect(crashNotice.get()).toBeNull();

    // Started elsewhere (the All Servers view, the core): seen running by the loop.
    a.running = true;
    await loop.tick();
    a.running = false;
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(A);
    a.running = true;
    await loop.tick();
    expect(crashNotice.get()).toBeNull();
    // Another server's notice stays.
    crashNotices.set([{ excerpt: '', folder: B, topCode: null, order: 0 }]);
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(B);
  });

  it('that fails clears the booting flag, so its end is no crash', async () => {
    installSim({ saved: A, servers: { [A]: server() } });
    const loop = new SelectedServerLoop();
    await loop.tick();
    serverBooting.set(true);
    const start = deferred<null>();
    const started = trackStart(A, start.promise);
    start.reject('Port 25565 is already in use by another process');
    await expect(started).rejects.toBe('Port 25565 is already in use by another process');
    await loop.tick();
    expect(serverBooting.get()).toBe(false);
    expect(crashNotice.get()).toBeNull();
  });

  it('clears a mark left by a stop that never came', async () => {
    const { loop, a } = await runningLoop();
    markRequestedStop(A);
    await trackStart(A, Promise.resolve(null));
    a.running = false;
    await loop.tick();
    expect(crashNotice.get()?.folder).toBe(A);
  });

  it.each([
    ['the online line', (a: Sim['servers'][string]) => a.log.push(DONE)],
    ['the open port', (a: Sim['servers'][string]) => (a.portOpen = true)],
  ])('is announced once, by %s', async (_way, ready) => {
    const { sim, loop, a } = await runningLoop();
    serverBooting.set(true);
    await loop.tick();
    await settle();
    expect(notices.get()).toEqual([]);
    ready(a);
    await loop.tick();
    await settle();
    expect(serverBooting.get()).toBe(false);
    // The other way, later, announces nothing more.
    a.log.push(DONE);
    a.portOpen = true;
    await loop.tick();
    await settle();
    expect(notices.get().map((n) => [n.kind, n.message, n.key])).toEqual([
      ['success', 'alpha is ready - it finished starting up.', 'server-ready'],
    ]);
    expect(sim.webhooks).toEqual(['🟢 **alpha** is online.']);
    expect(triggers).toEqual([[A, 'server_online']]);
  });
});

describe('the timers', () => {
  it('schedule the next tick when the previous one has ended, so no log offset is read twice', async () => {
    vi.useFakeTimers();
    const { sim, calls } = installSim({ saved: A, servers: { [A]: server({ running: true, log: [log('a')] }) } });
    let slow = deferred<void>();
    sim.hold = (cmd) => (cmd === 'read_server_log' ? slow.promise : undefined);
    const stop = startSelectedServerPolling();
    await vi.advanceTimersByTimeAsync(10_000);
    const reads = () => calls.filter((c) => c.cmd === 'read_server_log').map((c) => c.args.offset);
    expect(reads()).toEqual([0]);
    // The sync goes on by itself meanwhile.
    expect(selectedServer.get()).toBe(A);
    expect(names(calls).filter((c) => c === 'get_saved_server_folder').length).toBeGreaterThan(5);

    sim.servers[A].log.push(log('b'));
    const first = slow;
    slow = deferred<void>();
    first.resolve();
    await vi.advanceTimersByTimeAsync(1499);
    expect(reads()).toEqual([0]);
    await vi.advanceTimersByTimeAsync(1);
    expect(reads()).toEqual([0, 2]);
    slow.resolve();
    await vi.advanceTimersByTimeAsync(0);
    expect(consoleBuffer.get()).toEqual([log('a'), log('b')]);

    stop();
    const sent = calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls.length).toBe(sent);
  });

  it('the sync keeps the selected server equal to the saved folder; a failure changes nothing', async () => {
    const { sim } = installSim({ saved: A });
    await syncSelectedServer();
    expect(selectedServer.get()).toBe(A);
    sim.fail.get_saved_server_folder = 'settings unreadable';
    await syncSelectedServer();
    expect(selectedServer.get()).toBe(A);
    delete sim.fail.get_saved_server_folder;
    sim.saved = '';
    await syncSelectedServer();
    expect(selectedServer.get()).toBeNull();
  });
});

describe('a failure that repeats', () => {
  const INJECTED = ['settings unreadable', 'the core is busy', 'disk gone'];
  /** The failures logged of those the test caused, in order. */
  const logged = (spy: { mock: { calls: unknown[][] } }) =>
    spy.mock.calls.map((c) => c.map(String).find((a) => INJECTED.includes(a))).filter((r) => r !== undefined);

  it('is logged once when it begins, and again only after it cleared or changed', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { sim, loop } = await runningLoop();
    const ticks = async (n: number) => {
      for (let i = 0; i < n; i++) await loop.tick();
    };
    sim.fail.get_saved_server_folder = 'settings unreadable';
    await ticks(3);
    delete sim.fail.get_saved_server_folder;
    sim.fail.get_server_run_state = 'the core is busy';
    await ticks(3);
    delete sim.fail.get_server_run_state;
    await ticks(1);
    sim.fail.get_server_run_state = 'the core is busy';
    await ticks(2);
    sim.fail.get_server_run_state = 'disk gone';
    await ticks(2);
    delete sim.fail.get_server_run_state;
    sim.fail.read_server_log = 'disk gone';
    await ticks(3);
    delete sim.fail.read_server_log;
    sim.servers[A].running = false;
    sim.fail.get_console_capture = 'disk gone';
    await ticks(3);
    expect(logged(warn)).toEqual(['settings unreadable', 'the core is busy', 'the core is busy', 'disk gone', 'disk gone', 'disk gone']);
    warn.mockRestore();
  });

  it('in the sync, or in a step of the timers, is logged once too', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    installSim({ saved: A, fail: { get_saved_server_folder: 'settings unreadable' } });
    for (let i = 0; i < 3; i++) await syncSelectedServer();
    expect(logged(warn)).toEqual(['settings unreadable']);

    vi.useFakeTimers();
    let runs = 0;
    const stop = repeatAfterEach(async () => {
      runs++;
      if (runs !== 3) throw 'disk gone';
    });
    await vi.advanceTimersByTimeAsync(5 * 1500);
    stop();
    expect(runs).toBe(6);
    expect(logged(error)).toEqual(['disk gone', 'disk gone']);
    warn.mockRestore();
    error.mockRestore();
  });
});

it.each([
  ['nothing seen yet', [], ['a', 'b'], ['a', 'b']],
  ['nothing new', ['a', 'b'], ['a', 'b'], []],
  ['lines added', ['a', 'b'], ['a', 'b', 'c'], ['c']],
  ['a full capture that dropped its oldest', ['a', 'b', 'c'], ['b', 'c', 'd', 'e'], ['d', 'e']],
  ['a repeated line', ['a'], ['a', 'a'], ['a']],
  ['a capture started afresh', ['a', 'b'], ['x'], ['x']],
])('unseen capture lines: %s', (_what, seen, current, expected) => {
  expect(unseenCaptureLines(seen, current)).toEqual(expected);
});

it.each([
  // [what, the log lines read, the capture's unseen lines, the first log lines cleared, the console]
  [
    'a log line whose text an earlier run wrote too goes to its latest place',
    ['Start', 'Log only', 'Stop'],
    ['Start', 'Stop', 'trace of run 1', 'Start', 'Stop'],
    0,
    ['Start', 'Stop', 'trace of run 1', 'Start', 'Log only', 'Stop'],
  ],
  [
    'a text repeated within the run keeps each line in its own place',
    ['Save', 'Log only', 'Save', 'Stop'],
    ['Save', 'Stop', 'Save', 'JVM line', 'Save', 'Stop'],
    0,
    ['Save', 'Stop', 'Save', 'Log only', 'JVM line', 'Save', 'Stop'],
  ],
  [
    'a place after the match of the next log line is not taken',
    ['Saved', 'Stop'],
    ['Saved', 'Stop', 'Saved'],
    0,
    ['Saved', 'Stop', 'Saved'],
  ],
  ['lines cleared go with what came before them', ['Start', 'Stop'], ['Old', 'Start', 'JVM line', 'Stop'], 1, ['JVM line', 'Stop']],
])('merging the capture: %s', (_what, logged, unseen, cleared, expected) => {
  expect(mergeCapture(logged, unseen, cleared)).toEqual(expected);
});
