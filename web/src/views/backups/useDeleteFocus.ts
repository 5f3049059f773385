// Where the focus goes once a backup's deletion is confirmed: to the Delete button of the row that
// takes the deleted one's place, else of the row before it, else to Back Up Now. Never into a field,
// where Ctrl+Z would undo typing instead of the deletion the Undo bar offers to undo (the dialog,
// left to itself, gives the focus to the nearest control still there, which may be a field).
import { useEffect, useRef } from 'react';
import type { BackupEntry } from '../../ipc';

export function useDeleteFocus(backups: readonly BackupEntry[], pending: BackupEntry | null) {
  const buttons = useRef(new Map<string, HTMLButtonElement>());
  const backUp = useRef<HTMLButtonElement>(null);
  // The archive whose Delete button takes the focus, null for Back Up Now, undefined for no move.
  const target = useRef<string | null | undefined>(undefined);

  // Runs after the dialog has given the focus back (an unmount's effects run first).
  useEffect(() => {
    const to = target.current;
    if (to === undefined) return;
    target.current = undefined;
    (to === null ? backUp.current : buttons.current.get(to))?.focus();
  }, [pending]);

  return {
    backUp,
    /** The ref of the archive's Delete button. */
    ref:
      ({ filename }: BackupEntry) =>
      (el: HTMLButtonElement | null) => {
        if (el) buttons.current.set(filename, el);
        else buttons.current.delete(filename);
      },
    /** Called as the deletion of `entry` starts. */
    aim: (entry: BackupEntry) => {
      const at = backups.findIndex((b) => b.filename === entry.filename);
      const next = at < 0 ? undefined : (backups[at + 1] ?? backups[at - 1]);
      target.current = next ? next.filename : null;
    },
  };
}
