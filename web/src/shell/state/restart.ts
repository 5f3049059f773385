// A restart the user asked for (the title bar's, Restart Now, a restart prompt's): its end shows only
// as the server's state going from restarting back to running, so it is said as well: once the
// server is ready again (its game port answers, as the polling loop judges a start), or that it
// stopped while it was starting again.
import { checkServerPortOpen, isServerRunning, restartServer } from '../../ipc';
import { announce } from '../../ui/announce';
import { activeGame, serverDisplayName, stopRequested } from './stores';

/** How often a restarted server is asked whether it is ready, and how long at most. */
export const READY_POLL_MS = 1000;
export const READY_WAIT_MS = 15 * 60_000;

/**
 * Restarts the server in `folder`; a failure is the caller's to show. Once the restart is under way,
 * it is said when the server is ready again, or that it stopped before it was.
 */
export async function restartAndSay(folder: string): Promise<void> {
  await restartServer(folder);
  // A Rust server's readiness is not told by a port the page can try: its restart is said once it runs.
  if (activeGame.get() === 'rust') announce(`${serverDisplayName(folder)} restarted.`);
  else void sayWhenBack(folder);
}

const pause = (ms: number) => new Promise((done) => setTimeout(done, ms));

async function sayWhenBack(folder: string): Promise<void> {
  const name = serverDisplayName(folder);
  const until = Date.now() + READY_WAIT_MS;
  while (Date.now() < until) {
    // An answer that fails is no answer: asked again at the next turn.
    const [running, open] = await Promise.all([isServerRunning(folder).catch(() => null), checkServerPortOpen(folder).catch(() => false)]);
    if (open && running !== false) return announce(`${name} restarted.`);
    if (running === false) {
      // A stop the user asked for meanwhile is no failure of the restart.
      if (!stopRequested(folder)) announce(`${name} stopped while starting again after the restart.`);
      return;
    }
    await pause(READY_POLL_MS);
  }
}
