// What the server list and the Server settings do to the known servers and the selection. Every
// step waits for the one before; the first failure ends the sequence and reaches the caller.
import { deleteServer, removeKnownServer, renameServerFolder, setSavedServerFolder } from '../../ipc';
import { selectedServer } from '../../shell/state/stores';
import { dropServerNotices } from '../../shell/notices/serverGone';

/** Stores the folder as the selected one, then makes it the page's current server. */
export async function selectServer(folder: string): Promise<void> {
  await setSavedServerFolder(folder);
  selectedServer.set(folder);
}

async function clearSelection(): Promise<void> {
  await setSavedServerFolder('');
  selectedServer.set(null);
}

/** Forgets a server of the list; the selection is cleared only when it is that server. */
export async function forgetServer(folder: string): Promise<void> {
  await removeKnownServer(folder);
  dropServerNotices(folder);
  const current = selectedServer.get();
  if (current && current === folder) await clearSelection();
}

/** Forgets the current server and clears the selection. Nothing on disk is touched. */
export async function forgetCurrentServer(folder: string): Promise<void> {
  await removeKnownServer(folder);
  dropServerNotices(folder);
  await clearSelection();
}

/** Deletes the current server's folder, forgets it and clears the selection. */
export async function deleteCurrentServer(folder: string): Promise<void> {
  await deleteServer(folder);
  // Its folder gone, nothing a notice offers for it can be done.
  dropServerNotices(folder);
  await removeKnownServer(folder);
  await clearSelection();
}

/**
 * Renames the current server's folder. The core updates the known list and the saved folder
 * itself; the answered path becomes the current server. `beforeSwitch` runs with that path just
 * before the page switches to it.
 */
export async function renameCurrentServer(
  folder: string,
  newName: string,
  beforeSwitch: (renamed: string) => void = () => {},
): Promise<string> {
  const renamed = await renameServerFolder(folder, newName.trim());
  beforeSwitch(renamed);
  selectedServer.set(renamed);
  return renamed;
}
