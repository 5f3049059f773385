// Creating a server from a Modrinth modpack: the steps after the choice, and the progress texts of
// the `download-progress` events that server creation sends meanwhile.
import { applyConfigTemplate, installModrinthModpack, setSavedServerFolder, setServerRamMb } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';

export interface DownloadProgressEvent {
  label: string;
  percent: number;
  indeterminate?: boolean;
}

export function progressLine(p: DownloadProgressEvent): string {
  return p.indeterminate ? `${p.label}... this can take a minute` : `${p.label}: ${Math.round(p.percent)}%`;
}

/** The creation overlay's title: "Creating Server", then the last event's label and progress. */
export function overlayTitle(p: DownloadProgressEvent | null): string {
  if (!p) return 'Creating Server';
  return p.indeterminate ? `${p.label}...` : `${p.label}: ${Math.round(p.percent)}%`;
}

export interface ModpackCreation {
  projectId: string;
  versionId: string;
  parentFolder: string;
  name: string;
  memoryMb: number;
  templateId: string | null;
}

/**
 * Installs the pack as a new server, then gives it its memory, applies the template (when one was
 * chosen) and selects it; answers the new folder. A failed memory setting does not stop the rest:
 * the server exists and is selected, and the failure comes back as `memoryError`. Any other
 * failure ends the sequence there and reaches the caller.
 */
export async function createServerFromModpack(c: ModpackCreation): Promise<{ folder: string; memoryError: string | null }> {
  const folder = await installModrinthModpack(c.projectId, c.versionId, c.parentFolder, c.name.trim());
  let memoryError: string | null = null;
  try {
    await setServerRamMb(folder, Math.max(512, c.memoryMb));
  } catch (e) {
    memoryError = String(e);
  }
  if (c.templateId) await applyConfigTemplate(c.templateId, folder);
  await setSavedServerFolder(folder);
  selectedServer.set(folder);
  return { folder, memoryError };
}
