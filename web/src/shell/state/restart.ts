// A restart the user asked for (the title bar's, Restart Now, a restart prompt's): its end shows only
// as the server's state going from restarting back to running, so it is said as well: once the
// server is ready again, by the test that tells a started server ready (its ready line, written by
// the new run), or that it stopped while it was starting again. A game port that answers is no
// such sign here: a server binds its port early in its start and may still crash after.
import { getConsoleCapture, isServerRunning, restartServer } from '../../ipc';
import { failureAs } from '../../platform/log';
import { announce } from '../../ui/announce';
import { isReadyLine, unseenCaptureLines } from '../polling/loop';
import { activeGame, serverDisplayName, stopRequested } from './stores';

/** How often a restarted server is asked whether it is ready, and how long at most. */
export const READY_POLL_MS = 1000;
export const READY_WAIT_MS = 15 * 60_000;

/**
 * Restarts the server in `folder`; a failure is the caller's to show. Once the restart is under way,
 * it is said when the server is ready again, or that it stopped before it was.
 */
export async function restartAndSay(folder: string): Promise<void> {
  // The console's lines so far are the run being restarted: its ready line says nothing of the new run.
  const before = await getConsoleCapture(folder).catch(failureAs(null, 'reading the console before the restart'));
  await restartServer(folder);
  // A Rust server's readiness is not told by a line the page knows: its restart is said once it runs.
  if (activeGame.get() === 'rust') announce(`${serverDisplayName(folder)} restarted.`);
  else void sayWhenBack(folder, before);
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function sayWhenBack(folder: string, before: readonly string[] | null): Promise<void> {
  const name = serverDisplayName(folder);
  const until = Date.now() + READY_WAIT_MS;
  // The capture's lines already looked at; null until one read of it succeeded.
  let seen = before;
  let ready = false;
  while (Date.now() < until) {
    // An answer that fails is no answer: asked again at the next turn.
    const running = await isServerRunning(folder).catch(() => null);
    const capture = await getConsoleCapture(folder).catch(() => null);
    if (capture !== null) {
      if (seen !== null) ready ||= unseenCaptureLines(seen, capture).some(isReadyLine);
      seen = capture;
    }
    if (ready && running !== false) return announce(`${name} restarted.`);
    if (running === false) {
      // A stop the user asked for meanwhile is no failure of the restart.
      if (!stopRequested(folder)) announce(`${name} stopped while starting again after the restart.`);
      return;
    }
    await pause(READY_POLL_MS);
  }
}
