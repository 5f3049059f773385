// A restart the user asked for (the title bar's, Restart Now, a restart prompt's): its end shows only
// as the server's state going from restarting back to running, so it is said as well.
import { restartServer } from '../../ipc';
import { announce } from '../../ui/announce';
import { serverDisplayName } from './stores';

/** Restarts the server in `folder` and, once it is back, says so; a failure is the caller's to show. */
export async function restartAndSay(folder: string): Promise<void> {
  await restartServer(folder);
  announce(`${serverDisplayName(folder)} restarted.`);
}
