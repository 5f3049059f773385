// Quitting from the window: the page holds every request to close the window, asks, stops the
// running known servers (waiting at most 8 seconds) and then destroys the window.
import { getKnownServers, isServerRunning, stopServer } from '../../ipc';
import { appWindow } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { markRequestedStop } from '../state/stores';

export const QUIT_STOP_LIMIT_MS = 8000;

/**
 * Stops every known server that runs: all running checks at once, then all stops at once, each
 * marked as requested; a failing stop is ignored. A server whose check fails is asked to stop as
 * well (a stop of a server that does not run only fails, and is ignored), so one failing check
 * neither keeps the others from stopping nor leaves a running server without its supervisor.
 * Fails only when the known servers cannot be read.
 */
export async function stopRunningServers(): Promise<void> {
  const known = await getKnownServers();
  const checks = await Promise.allSettled(known.map((f) => isServerRunning(f)));
  const toStop = known.filter((_, i) => {
    const c = checks[i];
    return c.status === 'rejected' || c.value === true;
  });
  await Promise.all(
    toStop.map((folder) => {
      markRequestedStop(folder);
      return stopServer(folder).catch(logFailure(`stopping ${folder}`));
    }),
  );
}

/**
 * The confirmed quit: the stop work raced against 8 seconds (the work is not cancelled when the
 * time wins), then the window is destroyed. Rejects when the window cannot be destroyed.
 */
export async function quitAfterStopping(stopWork: () => Promise<void> = stopRunningServers): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, QUIT_STOP_LIMIT_MS);
  });
  await Promise.race([stopWork().catch(logFailure('stopping the servers before quitting')), limit]);
  clearTimeout(timer);
  await appWindow.destroy();
}
