// A restore the core rolled back at start: the program was stopped while it restored an archive,
// so the server's world was put back as it was. One sticky notice per server says so, naming the
// server and the archive. The core answers each rollback once; it says when there are some to take.
import { onRestoreRolledBack, takeRolledBackRestores, type RolledBackRestore } from '../../ipc';
import { logFailure } from '../../platform/log';
import { pushNotice } from './notices';

const serverName = (folder: string) => folder.replace(/\/+$/, '').split('/').pop() || folder;

export function restoreRolledBackText({ folder, archive }: RolledBackRestore): string {
  const name = serverName(folder);
  const what = archive ? `The restore of “${archive}” to “${name}”` : `A restore to “${name}”`;
  return (
    `${what} was stopped midway when Kettleway last closed, so it was undone: the world is as it was ` +
    'before the restore. Restore the archive again if you still want it.'
  );
}

async function showRolledBack(): Promise<void> {
  let taken: RolledBackRestore[];
  try {
    taken = await takeRolledBackRestores();
  } catch (e) {
    logFailure('reading the restores rolled back')(e);
    return;
  }
  for (const r of taken)
    pushNotice('warning', restoreRolledBackText(r), { sticky: true, key: `restore-rolled-back:${r.folder}`, folder: r.folder });
}

/** Shows those rolled back before the page came and as they come; returns the function that stops listening. */
export function startRestoreRollbackNotices(): () => void {
  let live = true;
  let stop: (() => void) | null = null;
  onRestoreRolledBack(() => void showRolledBack())
    .then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    })
    .catch(logFailure('listening for restores rolled back'));
  void showRolledBack();
  return () => {
    live = false;
    stop?.();
  };
}
