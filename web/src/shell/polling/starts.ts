// The starts of a server the page itself asked for (the title bar's Start, the crash rule's
// restart), which the polling loop follows: a start may take long (a Java runtime may be downloaded
// first), and until it has ended the loop neither takes the booting server that does not run yet
// for a crash nor clears its booting flag. The loop and whatever starts a server both import this;
// it imports neither.
import { dismissCrashNotice } from '../notices/crashNotice';
import { clearRequestedStop, serverBooting } from '../state/stores';
import { seenRunning } from './otherServers';

const startsInFlight = new Map<string, number>();
/** The starts asked so far, and the number of the last start asked of each server. */
let asks = 0;
const lastAsk = new Map<string, number>();
/**
 * The servers started from the page whose start the loop has not yet seen end (ready, failed or
 * stopped). The booting flag is theirs: the first read of such a server's log is its new run's
 * lines (or the last run's, not yet replaced), never a reason to clear the flag.
 */
const startsAsked = new Set<string>();

/**
 * Marks a start of `folder` as in flight until `start` settles, and returns it. The caller sets
 * `serverBooting` before it sends the start. A start clears the server's stale requested-stop mark;
 * a failed start clears `serverBooting` before the loop can see the start as ended; a start that
 * succeeds takes away the server's crash notice.
 */
export function trackStart<T>(folder: string, start: Promise<T>): Promise<T> {
  clearRequestedStop(folder);
  startsAsked.add(folder);
  lastAsk.set(folder, ++asks);
  startsInFlight.set(folder, (startsInFlight.get(folder) ?? 0) + 1);
  const done = () => {
    const left = (startsInFlight.get(folder) ?? 1) - 1;
    if (left > 0) startsInFlight.set(folder, left);
    else startsInFlight.delete(folder);
  };
  return start.then(
    (value) => {
      done();
      seenRunning(folder);
      dismissCrashNotice(folder);
      return value;
    },
    (reason: unknown) => {
      serverBooting.set(false);
      startsAsked.delete(folder);
      done();
      throw reason;
    },
  );
}

export function startInFlight(folder: string): boolean {
  return startsInFlight.has(folder);
}

/** A mark of this moment among the starts asked, for `askedSince`. */
export function startsMark(): number {
  return asks;
}

/**
 * Whether a start of `folder` was asked after `mark` was taken: an answer about the server asked
 * for before then says nothing of that start, which may not have reached the core yet.
 */
export function askedSince(folder: string, mark: number): boolean {
  return (lastAsk.get(folder) ?? 0) > mark;
}

/** Whether the page asked for a start of `folder` that the loop has not yet seen end. */
export function startAsked(folder: string): boolean {
  return startsAsked.has(folder);
}

/** The loop saw the start of `folder` end (ready, or stopped). */
export function startEnded(folder: string): void {
  startsAsked.delete(folder);
}

/** The loop now follows `folder` (or none): the starts asked of other servers are no longer its. */
export function keepStartsOf(folder: string | null): void {
  for (const asked of startsAsked) if (asked !== folder) startsAsked.delete(asked);
}
