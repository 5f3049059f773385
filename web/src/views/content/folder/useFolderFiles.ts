// The files of one folder of the selected server: the saved server folder (undefined while it is
// read, null when there is none), the listed files, how many more the folder holds past those one
// listing brings (the first thousands by name), and the failure to show. The last list of each
// folder is kept while the page runs, so that a view opened again shows it at once (then reads it
// anew); it is kept with its server folder and shown only for that one.
import { useCallback, useEffect, useState, type RefObject } from 'react';
import { getSavedServerFolder, listServerFiles } from '../../../ipc';
import { getViewState, setViewState } from '../../../shell/state/viewState';
import type { FileEntry } from '../compat/modCompat';
import { mergeListing } from './rows';
import type { DeleteBatch } from './useDeleteBatch';

interface KeptList {
  folder: string;
  files: FileEntry[];
}
const keptListKey = (subdir: string) => `fileManager.${subdir}.files`;

/** `batch` holds the files deleted but still waiting behind the undo bar: a new listing leaves them out. */
export function useFolderFiles(subdir: string, batch: RefObject<DeleteBatch>) {
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const [files, setFiles] = useState<FileEntry[] | null>(null);
  const [more, setMore] = useState(0);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(
    async (at: string) => {
      try {
        const listed = await listServerFiles(at, subdir);
        const waiting = new Set(batch.current.entries.map((e) => e.name));
        setFiles((current) => mergeListing(current, listed.files, waiting));
        setMore(listed.more);
      } catch (e) {
        setError(String(e));
      }
    },
    [batch, subdir],
  );

  useEffect(() => {
    let live = true;
    getSavedServerFolder().then(
      (f) => {
        if (!live) return;
        setFolder(f);
        const kept = getViewState<KeptList>(keptListKey(subdir));
        if (f && kept?.folder === f) setFiles((current) => current ?? kept.files);
        if (f) void reload(f);
      },
      (e) => {
        if (!live) return;
        setFolder(null);
        setError(String(e));
      },
    );
    return () => {
      live = false;
    };
  }, [reload, subdir]);

  useEffect(() => {
    if (folder && files) setViewState(keptListKey(subdir), { folder, files } satisfies KeptList);
  }, [folder, files, subdir]);

  return { folder, files, more, setFiles, error, setError, reload };
}
