// What the page holds about a server goes with it: once a server is deleted or forgotten, its crash
// notice, the notices about it and the last failure of its controls are taken away.
import { setServerError } from '../state/serverErrors';
import { crashNotices } from './crashNotice';
import { notices } from './notices';

export function dropServerNotices(folder: string): void {
  const crashes = crashNotices.get();
  if (crashes.some((n) => n.folder === folder)) crashNotices.set(crashes.filter((n) => n.folder !== folder));
  const list = notices.get();
  if (list.some((n) => n.folder === folder)) notices.set(list.filter((n) => n.folder !== folder));
  setServerError(folder, null);
}
