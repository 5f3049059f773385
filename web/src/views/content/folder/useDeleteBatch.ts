// Deleted rows wait behind the undo bar, as one batch timed from its first deletion; then they are
// removed from the folder. Closing the view carries out a waiting batch at once.
import { useCallback, useEffect, useRef, useState } from 'react';
import { removeServerFile } from '../../../ipc';
import { UNDO_MS } from '../../../ui/UndoBar';
import type { FileEntry } from '../compat/modCompat';

export const DELETE_DELAY_MS = UNDO_MS;

export interface DeleteBatch {
  entries: FileEntry[];
  started: number;
  timer: ReturnType<typeof setTimeout> | null;
}

export const useBatchRef = () => useRef<DeleteBatch>({ entries: [], started: 0, timer: null });

export interface BatchTarget {
  batchRef: ReturnType<typeof useBatchRef>;
  folder: string | null | undefined;
  subdir: string;
  reload: (at: string) => Promise<void>;
  setError: (error: string) => void;
  /** Takes the rows out of the list (`gone`) or puts them back (`back`). */
  hide: (gone: ReadonlySet<string>) => void;
  restore: (back: readonly FileEntry[]) => void;
}

export function useDeleteBatch({ batchRef, folder, subdir, reload, setError, hide, restore }: BatchTarget) {
  const [batch, setBatch] = useState<FileEntry[]>([]);

  const removeBatch = useCallback(
    async (at: string, entries: FileEntry[]) => {
      for (const e of entries) {
        try {
          await removeServerFile(at, subdir, e.name);
        } catch (err) {
          setError(String(err));
        }
      }
      await reload(at);
    },
    [reload, setError, subdir],
  );

  useEffect(() => {
    const pending = batchRef.current;
    return () => {
      // A batch held by the bar's focus has no timer, but waits all the same.
      if (pending.entries.length > 0 && folder) {
        if (pending.timer) clearTimeout(pending.timer);
        const entries = pending.entries;
        pending.entries = [];
        pending.timer = null;
        void removeBatch(folder, entries);
      }
    };
  }, [batchRef, folder, removeBatch]);

  const remove = (...entries: FileEntry[]) => {
    if (!folder || entries.length === 0) return;
    const b = batchRef.current;
    if (b.entries.length === 0) b.started = Date.now();
    b.entries = [...b.entries, ...entries];
    setBatch(b.entries);
    hide(new Set(entries.map((e) => e.name)));
    wait(folder);
  };

  // The batch is removed when its time from `b.started` is up.
  const wait = (at: string) => {
    const b = batchRef.current;
    if (b.timer) clearTimeout(b.timer);
    b.timer = setTimeout(
      () => {
        const waiting = b.entries;
        b.entries = [];
        b.timer = null;
        setBatch([]);
        void removeBatch(at, waiting);
      },
      Math.max(0, b.started + DELETE_DELAY_MS - Date.now()),
    );
  };

  // While the undo bar has the focus the batch waits; once the focus leaves, it has its time anew.
  const hold = (held: boolean) => {
    const b = batchRef.current;
    if (!folder || b.entries.length === 0) return;
    if (b.timer) clearTimeout(b.timer);
    b.timer = null;
    if (held) return;
    b.started = Date.now();
    wait(folder);
  };

  const undo = () => {
    const b = batchRef.current;
    if (b.timer) clearTimeout(b.timer);
    const back = b.entries;
    b.entries = [];
    b.timer = null;
    setBatch([]);
    restore(back);
  };

  return { batch, remove, undo, hold };
}
