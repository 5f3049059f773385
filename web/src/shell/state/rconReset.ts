// The console passwords reset while their server ran: the server goes on with the old one until it
// starts again, so that the console's commands are refused meanwhile. The console says why.
import { getServerStartedAt } from '../../ipc';
import { failureAs } from '../../platform/log';

const resets = new Map<string, number>();

/** What the console adds to a refused password while the server runs with the one from before a reset. */
export const RCON_RESET_HINT = 'The console password was reset since the server started: restart the server for it to take effect.';

/** Notes that the console password of `folder` was reset now. */
export function noteRconReset(folder: string): void {
  resets.set(folder, Date.now());
}

/** Whether the server in `folder` runs since before its console password was last reset. */
export async function runsWithOldRconPassword(folder: string): Promise<boolean> {
  const at = resets.get(folder);
  if (at === undefined) return false;
  // Not known when it started: the console's refusal is shown without the hint, and the failure logged.
  const began = await getServerStartedAt(folder).catch(failureAs(null, 'asking when the server started'));
  return began !== null && began < at;
}
