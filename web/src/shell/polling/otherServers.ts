// Crashes of the servers the polling loop does not follow. The loop asks only about the selected
// server; the others' run states reach the page through the server summaries, read every few
// seconds while the title bar is up. A server seen there running and then stopped is asked about
// afresh: a stop that nobody asked for, the core did not make and that is no restart is a crash,
// which raises the crash notice naming the server and marks it in the activity feed. A server with
// a crash notice that is seen running again takes its notice away.
import { consumeRemoteStop, getConsoleCapture, getServerRunState } from '../../ipc';
import { failureAs } from '../../platform/log';
import { allServers, type ServerSummary } from '../state/serverSummaries';
import { serverDisplayName, takeRequestedStop } from '../state/stores';
import { crashNoticeOf, dismissCrashNotice, raiseCrashNotice } from '../notices/crashNotice';
import { addActivity } from './activityFeed';

/**
 * The servers whose last stop has been judged (crash, restart or asked for), until they are seen
 * running again: the loop and the watch of the other servers never both report one stop.
 */
const stopsJudged = new Set<string>();

/** Takes the stop of `folder` to judge; false when it was judged already. */
export function judgeStop(folder: string): boolean {
  if (stopsJudged.has(folder)) return false;
  stopsJudged.add(folder);
  return true;
}

/** `folder` was seen running: its next stop is to be judged. */
export function seenRunning(folder: string): void {
  stopsJudged.delete(folder);
}

/** The lines of the console capture before a crash that its notice carries. */
const CRASH_EXCERPT_LINES = 60;

export class OtherServersWatch {
  /** Folder → whether the last summaries showed it running. */
  private readonly running = new Map<string, boolean>();

  /** `following`: the folder the polling loop follows, whose stops the loop judges itself. */
  constructor(private readonly following: () => string | null) {}

  /** Takes one list of summaries; answers when the questions it asked have been answered. */
  async take(list: readonly ServerSummary[]): Promise<void> {
    const asked: Promise<void>[] = [];
    const known = new Set<string>();
    for (const { folder, running } of list) {
      known.add(folder);
      const was = this.running.get(folder);
      this.running.set(folder, running);
      if (was === undefined || was === running || folder === this.following()) continue;
      asked.push(running ? this.startedAgain(folder) : this.stopped(folder));
    }
    for (const folder of [...this.running.keys()]) if (!known.has(folder)) this.running.delete(folder);
    await Promise.all(asked);
  }

  private async stopped(folder: string): Promise<void> {
    const state = await getServerRunState(folder).catch(failureAs(null, `asking whether ${folder} runs`));
    if (state === null || state.running || state.restarting) return;
    // The loop may have judged this stop while it still followed the server.
    if (folder === this.following() || !judgeStop(folder)) return;
    // Both marks are taken, so that neither outlives this stop and hides a later crash.
    const asked = takeRequestedStop(folder);
    const remote = await consumeRemoteStop(folder).catch(failureAs(false, `asking whether the core stopped ${folder}`));
    if (asked || remote) return;
    const capture = await getConsoleCapture(folder).catch(failureAs([], `reading the console of ${folder}`));
    raiseCrashNotice(capture.slice(-CRASH_EXCERPT_LINES).join('\n'), folder);
    addActivity(folder, serverDisplayName(folder), 'crash', 'Server stopped unexpectedly (possible crash)');
  }

  private async startedAgain(folder: string): Promise<void> {
    const shown = crashNoticeOf(folder);
    const state = await getServerRunState(folder).catch(failureAs(null, `asking whether ${folder} runs`));
    if (!state?.running) return;
    seenRunning(folder);
    if (shown) dismissCrashNotice(folder, shown);
  }
}

/** Watches the summaries for the other servers' crashes; returns the function that stops it. */
export function watchOtherServers(following: () => string | null): () => void {
  const watch = new OtherServersWatch(following);
  void watch.take(allServers.get());
  return allServers.subscribe((list) => void watch.take(list));
}
