// The selected-server sync and the polling loop. The page learns what happens to a server only by
// asking: every 1.5 s the loop asks whether the selected server runs or restarts, reads the new
// lines of its log, and from these tells when it crashed, when it became ready and who joined or
// left. A tick waits for its commands one after the other; the next tick is scheduled when the
// previous one has ended, so two ticks never read from the same log offset.
import {
  checkServerPortOpen,
  consumeRemoteStop,
  getConsoleCapture,
  getSavedServerFolder,
  getServerInfo,
  getServerRunState,
  getServerStartedAt,
  readServerLog,
  reportFarlinkStatusNow,
  sendDiscordNotification,
  type LogChunk,
} from '../../ipc';
import { FailureLog, logFailure } from '../../platform/log';
import { addActivity, classifyActivityLine } from './activityFeed';
import { crashNoticeOf, dismissCrashNotice, raiseCrashNotice } from '../notices/crashNotice';
import { pushNotice } from '../notices/notices';
import { announce } from '../../ui/announce';
import { clearRoster, parseJoinLine, parseLeaveLine, trackRosterLine } from './roster';
import {
  savedServerRead,
  selectedServer,
  serverBooting,
  serverDisplayName,
  runStateOf,
  serverRestarting,
  serverRunning,
  serverStopping,
  takeRequestedStop,
} from '../state/stores';
import { automationEngine } from './automationEngine';
import { judgeStop, seenRunning, watchOtherServers } from './otherServers';
import { askedSince, keepStartsOf, startAsked, startEnded, startInFlight, startsMark } from './starts';
import { runHook, setAutomationEngine } from './automationHooks';
import { appendConsoleLines, clearConsoleBuffer, consoleBuffer, replaceConsoleEnd } from './consoleBuffer';

export const POLL_INTERVAL_MS = 1500;

/** The lines of the console before a crash that its notice carries. */
const CRASH_EXCERPT_LINES = 60;
/** The bytes at the end of a crashed run's log read for its excerpt: its last lines and room to spare. */
const CRASH_EXCERPT_BYTES = 128 * 1024;
/** The native console capture keeps at most this many lines per server. */
const CAPTURE_LIMIT = 1000;

/** The line a Minecraft server writes when it has finished starting. */
const ONLINE_LINE = /Done \([^)]*\)!\s*For help/i;

/** Whether `line` is the one a Minecraft server writes when it has finished starting. */
export const isReadyLine = (line: string): boolean => ONLINE_LINE.test(line);

// ---- the native console capture ---------------------------------------------------------------

/**
 * The lines of `current` that came after `seen`: the capture only grows at its end, and drops
 * lines at its start once full, so the longest end of `seen` that begins `current` is what was
 * seen before.
 */
export function unseenCaptureLines(seen: readonly string[], current: readonly string[]): readonly string[] {
  for (let k = Math.min(seen.length, current.length); k > 0; k--) {
    let same = true;
    for (let i = 0; i < k && same; i++) same = seen[seen.length - k + i] === current[i];
    if (same) return current.slice(k);
  }
  return current;
}

/**
 * The log lines `logged` and the capture lines `unseen` as one list, in the order the server wrote
 * them, without the first `cleared` log lines and what came before them in either list.
 *
 * The capture holds the output of every run since the program started, the log only the latest
 * run's. Each log line is matched to the latest place in the capture where that text stands before
 * the match of the line after it, so a line is never taken for the same text of an earlier run; the
 * capture's other lines go where they stand among the matched ones (earlier runs before the log's,
 * a crash's trace after its log line). A log line that the capture lacks follows the line before it.
 */
export function mergeCapture(logged: readonly string[], unseen: readonly string[], cleared = 0): string[] {
  const places = new Map<string, number[]>();
  unseen.forEach((line, i) => {
    const list = places.get(line);
    if (list) list.push(i);
    else places.set(line, [i]);
  });
  // The next place to try of each text, from its last down; a place at or after `before` never
  // fits again, as `before` only falls.
  const next = new Map<string, number>();
  const match = new Array<number>(logged.length).fill(-1);
  let before = unseen.length;
  for (let j = logged.length - 1; j >= 0; j--) {
    const list = places.get(logged[j]);
    if (!list) continue;
    let k = next.get(logged[j]) ?? list.length - 1;
    while (k >= 0 && list[k] >= before) k--;
    next.set(logged[j], k - 1);
    if (k < 0) continue;
    match[j] = list[k];
    before = list[k];
  }
  const out: string[] = [];
  let cut = 0;
  let at = 0;
  logged.forEach((line, j) => {
    if (match[j] >= 0) {
      out.push(...unseen.slice(at, match[j]));
      at = match[j] + 1;
    }
    out.push(line);
    if (j === cleared - 1) cut = out.length;
  });
  out.push(...unseen.slice(at));
  return out.slice(cut);
}

/**
 * The last lines of a run that stopped: `tail`, the end of its log (each run writes a log of its
 * own), with the lines of the console capture `capture` among them, as mergeCapture puts them, and
 * none of the capture's that came before the first tail line it holds (an earlier run's; a line
 * only the log holds, such as a debug line, is no place to cut). Without a log, the capture's end,
 * which is always the last run's.
 */
export function crashExcerptLines(tail: readonly string[], capture: readonly string[]): string[] {
  if (tail.length === 0) return capture.slice(-CRASH_EXCERPT_LINES);
  const held = new Set(capture);
  const cut = tail.findIndex((line) => held.has(line)) + 1;
  return [...tail.slice(0, cut === 0 ? tail.length : cut), ...(cut === 0 ? capture : mergeCapture(tail, capture, cut))].slice(
    -CRASH_EXCERPT_LINES,
  );
}

/** The number of lines at the end of `shown` that are the end of `lines` (all that could be, or none). */
function shownEnd(shown: readonly string[], lines: readonly string[]): number {
  const n = Math.min(shown.length, lines.length);
  for (let i = 1; i <= n; i++) if (shown[shown.length - i] !== lines[lines.length - i]) return 0;
  return n;
}

// ---- a flood of lines, in slices ---------------------------------------------------------------

/** The page's work on new lines before it gives its thread back (to draw, take input, run timers). */
export const SLICE_BUDGET_MS = 8;
/** Lines taken between two looks at the clock. */
const SLICE_LINES = 200;

/**
 * Resolves in a task of its own, queued behind what the page has waiting (a frame among it). A
 * message, not a timer: a page in the background still gets it at once.
 */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/**
 * Hands `lines` to `take` in order, in pieces of at most SLICE_LINES, and gives the page its thread
 * back whenever SLICE_BUDGET_MS of work have passed: a flood of tens of thousands of lines is
 * spread over many short tasks instead of one long one. A few lines are taken at once, in the
 * caller's task.
 */
export async function inSlices(lines: readonly string[], take: (piece: readonly string[]) => void): Promise<void> {
  let began = performance.now();
  for (let at = 0; at < lines.length; at += SLICE_LINES) {
    if (at > 0 && performance.now() - began >= SLICE_BUDGET_MS) {
      await nextTask();
      began = performance.now();
    }
    take(at === 0 && lines.length <= SLICE_LINES ? lines : lines.slice(at, at + SLICE_LINES));
  }
}

// ---- the log, page after page ------------------------------------------------------------------

/**
 * A read that took this many bytes of the log or more may have stopped short of its end (the core
 * answers at most one page of the log per read, a few hundred kilobytes): the next read follows at
 * once instead of a tick later, so that a flood is shown as fast as it is read.
 */
export const READ_ON_BYTES = 64 * 1024;
/** Reads of one tick at most: a server that logs without pause still lets the tick end. */
export const READS_PER_TICK = 64;

/** The bytes of the log that a read from `from` answering `next` took (it starts again at 0 in a shorter log). */
function bytesTaken(from: number, next: number): number {
  return next >= from ? next - from : next;
}

// ---- the loop ---------------------------------------------------------------------------------

/** The saved folder; an empty text counts as none. */
function folderOf(answer: string | null): string | null {
  return answer || null;
}

const FAILED = Symbol('failed');

/**
 * The answer of `call`, or FAILED. A question that fails tick after tick leaves one line in the log
 * when its failure begins (see FailureLog), not one per tick.
 */
async function answerOf<T>(failures: FailureLog, what: string, call: () => Promise<T>): Promise<T | typeof FAILED> {
  try {
    const answer = await call();
    failures.worked(what);
    return answer;
  } catch (e) {
    failures.failed(what, e);
    return FAILED;
  }
}

function notify(folder: string, message: string): void {
  sendDiscordNotification(folder, message).catch(logFailure('the webhook notification'));
}

/** One loop's state; it lives as long as the loop. */
export class SelectedServerLoop {
  /** The folder of the last tick; none at first. */
  private folder: string | null = null;
  /** Folder → the byte offset in its log at which the next read starts. */
  private readonly offsets = new Map<string, number>();
  private platform: string | null = null;
  private wasRunning = false;
  /**
   * Whether a tick for the current folder has got its running state. Until then a stop is no stop:
   * the run state known before belongs to the server selected before.
   */
  private settled = false;
  /** The next log read starts at the log's beginning: its lines are old, and are only replayed. */
  private replay = false;
  /** The capture as last brought into the console; none after a selection change. */
  private captureSeen: readonly string[] = [];
  /** The log lines read since the capture was last looked at (the newest CAPTURE_LIMIT). */
  private logged: string[] = [];
  /**
   * The run last followed: when its process began (Unix ms), null when the server was last seen
   * stopped, undefined when not known yet (after a selection change). A run that began otherwise
   * writes a log of its own, to be read from its start.
   */
  private run: number | null | undefined = undefined;
  /** The questions of the ticks that fail, logged once per failure. */
  private readonly failures = new FailureLog();

  async tick(): Promise<void> {
    const saved = await answerOf(this.failures, 'reading the saved server', getSavedServerFolder);
    if (saved === FAILED) return;
    const f = folderOf(saved);
    if (f !== this.folder) this.select(f);
    if (f === null) {
      serverRunning.set(false);
      this.wasRunning = false;
      return;
    }

    // A start in flight when the run state is asked may end before the answer is used: its "not
    // running" is then stale, and this tick neither takes it for a stop nor reads the new run's lines.
    const inFlight = startInFlight(f);
    const mark = startsMark();
    // A crash notice shown before the question goes when the answer finds its server running again.
    const crashShown = crashNoticeOf(f);
    // One question for both: asked apart, a restart by the core could end between the two answers
    // and its stop would read as a crash.
    const state = await answerOf(this.failures, 'asking whether the server runs', () => getServerRunState(f));
    // Not known this tick: the state stays as it was, and nothing is taken for a stop.
    if (state === FAILED) return;
    const { running, restarting } = state;
    if (!running && inFlight && !startInFlight(f)) return;
    serverRunning.set(running);
    serverRestarting.set(restarting);
    runStateOf.set(f);
    if (running && crashShown) dismissCrashNotice(f, crashShown);

    if (running) await this.whileRunning(f);
    else await this.whileStopped(f, restarting, inFlight, mark);
    this.settled = true;
  }

  /** The folder the loop follows; none before its first tick. */
  get following(): string | null {
    return this.folder;
  }

  private select(f: string | null): void {
    this.folder = f;
    // The booting flag is for a start of the server now followed, if any.
    keepStartsOf(f);
    clearRoster();
    clearConsoleBuffer();
    this.platform = null;
    this.wasRunning = false;
    this.settled = false;
    this.replay = true;
    this.run = undefined;
    this.captureSeen = [];
    this.logged = [];
    if (f === null) return;
    runHook('resetServerEmptyTimer', f);
    runHook('loadAutomationRules', f);
    getServerInfo(f).then((info) => {
      if (this.folder === f) this.platform = info.platform;
    }, logFailure('reading the server info'));
    this.offsets.delete(f);
  }

  /**
   * Reads the log from the kept offset, read after read while each is long (see READ_ON_BYTES), at
   * most READS_PER_TICK times, and hands each read's lines to `take` before the next read, in
   * order. The replay after a selection change lasts until a read reaches the log's end, over more
   * than one tick if need be. The next offset is kept after every read, or (`keepEmpty` false)
   * only after one that brought lines. A failed read ends the reads and is thrown.
   */
  private async readLog(
    f: string,
    keepEmpty: boolean,
    take: (lines: readonly string[], replay: boolean) => void | Promise<void>,
  ): Promise<void> {
    for (let reads = 0; reads < READS_PER_TICK; reads++) {
      const from = this.offsets.get(f) ?? 0;
      const chunk: LogChunk = await readServerLog(f, from);
      const more = bytesTaken(from, chunk.next_offset) >= READ_ON_BYTES;
      const replay = this.replay;
      if (!more) this.replay = false;
      if (keepEmpty || chunk.lines.length > 0) this.offsets.set(f, chunk.next_offset);
      if (chunk.lines.length > 0) await take(chunk.lines, replay);
      if (!more) return;
    }
  }

  private showLogLines(lines: readonly string[]): void {
    appendConsoleLines(lines);
    this.logged.push(...lines.slice(-CAPTURE_LIMIT));
    if (this.logged.length > CAPTURE_LIMIT) this.logged = this.logged.slice(-CAPTURE_LIMIT);
  }

  /**
   * `inFlight`: a start of the server was in flight when the tick asked whether it runs; `mark`:
   * the starts' mark taken then (see startsMark). A start the answer may not have seen, in flight
   * then or asked since (the tick's reads take a while), is neither a crash nor ended.
   */
  private async whileStopped(f: string, restarting: boolean, inFlight: boolean, mark: number): Promise<void> {
    const unseenStart = () => inFlight || startInFlight(f) || askedSince(f, mark);
    let crashed = false;
    if (this.settled && (this.wasRunning || (serverBooting.get() && !unseenStart())) && judgeStop(f)) {
      // Both marks are taken, so that neither outlives this stop and hides a later crash.
      const asked = takeRequestedStop(f);
      const remoteStop = await answerOf(this.failures, 'asking whether the core stopped the server', () => consumeRemoteStop(f));
      const remote = remoteStop !== FAILED && remoteStop;
      crashed = !asked && !remote && !restarting;
      if (asked && !restarting) announce(`${serverDisplayName(f)} stopped.`);
      if (restarting) addActivity(f, serverDisplayName(f), 'restart', 'Server restarting');
      clearRoster();
      runHook('resetServerEmptyTimer', f);
      reportFarlinkStatusNow(f).catch(logFailure('the relay status report'));
    }

    // A failed read skips the rest of the reads this tick.
    await answerOf(this.failures, "reading the stopped server's log and console", async () => {
      await this.readLog(f, false, (lines) => this.showLogLines(lines));
      const capture = await getConsoleCapture(f);
      const unseen = unseenCaptureLines(this.captureSeen, capture);
      if (unseen.length > 0) {
        // The log lines read since the last look are the console's last lines, unless the user
        // cleared it meanwhile: the capture's lines are put among those still shown.
        const shown = shownEnd(consoleBuffer.get(), this.logged);
        replaceConsoleEnd(shown, mergeCapture(this.logged, unseen, this.logged.length - shown));
      }
      this.captureSeen = capture;
      this.logged = [];
    });

    // Told once the run's last lines have been read, and before a crash rule can start a new run,
    // whose log would take the place of this one's.
    if (crashed) {
      raiseCrashNotice(await this.crashExcerpt(f), f);
      const name = serverDisplayName(f);
      addActivity(f, name, 'crash', 'Server stopped unexpectedly (possible crash)');
      notify(f, `🔴 **${name}** stopped unexpectedly (possible crash).`);
      runHook('fireAutomationTrigger', f, 'crash');
    }

    // A start the answer did not see keeps its booting flag: the server may simply not run yet.
    if (!unseenStart()) {
      serverBooting.set(false);
      startEnded(f);
    }
    serverStopping.set(false);
    this.wasRunning = false;
    this.run = null;
  }

  /**
   * The excerpt of the run that just stopped, for its crash notice: the end of its log, read after
   * the reads of this tick have reached it, with the console capture's lines among them (see
   * crashExcerptLines). Its log is the run's own, however the run was started and however little
   * of it the loop saw; the console shown may still hold an earlier run's lines.
   */
  private async crashExcerpt(f: string): Promise<string> {
    const end = this.offsets.get(f) ?? 0;
    const tail = await answerOf(this.failures, "reading the end of the crashed server's log", () =>
      readServerLog(f, Math.max(0, end - CRASH_EXCERPT_BYTES)),
    );
    return crashExcerptLines(tail === FAILED ? [] : tail.lines, this.captureSeen).join('\n');
  }

  /**
   * Notes the run now followed. A run other than the last one seen (the server was seen stopped, or
   * it stopped and started again between two ticks, as a start from outside the page can) has a
   * log of its own, which the kept offset, taken in the last run's log, does not fit: a log just as
   * long would show nothing of the new run, a longer one only its end. Such a log is read from its
   * start; the last run's end, if not read, comes from the console capture at the next stop.
   */
  private async followRun(f: string): Promise<void> {
    const began = await answerOf(this.failures, 'asking when the server started', () => getServerStartedAt(f));
    if (began === FAILED || began === null) return;
    if (this.run !== undefined && this.run !== began) this.offsets.set(f, 0);
    this.run = began;
  }

  private async whileRunning(f: string): Promise<void> {
    this.wasRunning = true;
    seenRunning(f);
    await this.followRun(f);
    // A failed read skips the rest of the reads this tick.
    await answerOf(this.failures, 'reading the server log', () =>
      this.readLog(f, true, async (lines, replay) => {
        // Each piece is shown, and what it tells is taken in, before the next.
        await inSlices(lines, (piece) => {
          this.showLogLines(piece);
          for (const line of piece) trackRosterLine(f, line, replay);
          if (!replay) this.handleNewLines(f, piece);
        });
        // Old lines of a server started before it was selected: its booting flag, if any, is stale.
        if (replay && !startAsked(f)) serverBooting.set(false);
      }),
    );
    if (serverBooting.get()) {
      checkServerPortOpen(f).then((open) => {
        if (open && serverBooting.get() && this.folder === f) this.ready(f);
      }, logFailure('the port check'));
    }
    runHook('checkServerEmptyRules', f);
  }

  private handleNewLines(f: string, lines: readonly string[]): void {
    const name = serverDisplayName(f);
    for (const line of lines) classifyActivityLine(f, name, line, this.platform);
    for (const line of lines) {
      const join = parseJoinLine(line);
      if (join) {
        notify(f, `🟢 **${join.name}** joined ${name}.`);
        runHook('fireAutomationTrigger', f, 'player_join', join.name);
        continue;
      }
      const left = parseLeaveLine(line);
      if (left !== null) {
        notify(f, `🔴 **${left}** left ${name}.`);
        runHook('fireAutomationTrigger', f, 'player_leave');
      }
    }
    if (serverBooting.get() && lines.some((l) => ONLINE_LINE.test(l))) this.ready(f);
  }

  /** The server finished starting: announced once per start, as both ways test the booting flag. */
  private ready(f: string): void {
    serverBooting.set(false);
    startEnded(f);
    const name = serverDisplayName(f);
    pushNotice('success', `${name} is ready - it finished starting up.`, { key: 'server-ready' });
    notify(f, `🟢 **${name}** is online.`);
    runHook('fireAutomationTrigger', f, 'server_online');
  }
}

/** Calls `step` at once and then 1.5 s after each run has ended, until the returned stop is called. */
export function repeatAfterEach(step: () => Promise<void>, interval: number = POLL_INTERVAL_MS): () => void {
  let stopped = false;
  let timer: ReturnType<typeof setTimeout> | undefined;
  // A step that fails run after run is logged once per failure.
  const failures = new FailureLog();
  const run = async () => {
    try {
      await step();
      failures.worked('step');
    } catch (e) {
      failures.failed('step', e, (reason) => console.error('polling step failed:', reason));
    }
    if (!stopped) timer = setTimeout(run, interval);
  };
  void run();
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

const syncFailures = new FailureLog();

/** Keeps `selectedServer` equal to the saved folder; a failed question changes nothing. */
export async function syncSelectedServer(): Promise<void> {
  const answer = await answerOf(syncFailures, 'reading the saved server', getSavedServerFolder);
  if (answer !== FAILED) selectedServer.set(folderOf(answer));
  savedServerRead.set(true);
}

/** Starts the selected-server sync and the polling loop; returns the function that stops both. */
export function startSelectedServerPolling(): () => void {
  setAutomationEngine(automationEngine);
  const loop = new SelectedServerLoop();
  const stopSync = repeatAfterEach(syncSelectedServer);
  const stopLoop = repeatAfterEach(() => loop.tick());
  const stopWatch = watchOtherServers(() => loop.following);
  return () => {
    stopSync();
    stopLoop();
    stopWatch();
    setAutomationEngine(null);
  };
}
