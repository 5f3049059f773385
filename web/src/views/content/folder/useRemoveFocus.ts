// Where the focus goes once a row's own Remove button has taken the row away: to the Remove button of
// the row that takes its place, else of the row before, else to `fallback` (Select Files). Never to
// the page, and never into the search field, where Ctrl+Z would undo typing rather than the removal
// the Undo bar offers to undo.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { FileEntry } from '../compat/modCompat';
import type { Row } from './rows';

/** Answers the row's Remove: `remove`, with the focus aimed as above among the `shown` rows. */
export function useRemoveFocus(
  list: RefObject<HTMLUListElement | null>,
  fallback: RefObject<HTMLButtonElement | null>,
  shown: readonly Row[],
  remove: (entry: FileEntry) => void,
) {
  // The file whose Remove button takes the focus, null for the fallback, undefined for no move.
  const target = useRef<string | null | undefined>(undefined);

  // After every render: the one that follows a removal has the row gone.
  useEffect(() => {
    const to = target.current;
    if (to === undefined) return;
    target.current = undefined;
    const buttons = [...(list.current?.querySelectorAll<HTMLButtonElement>('button[aria-label]') ?? [])];
    (buttons.find((b) => b.getAttribute('aria-label') === `Remove ${to}`) ?? fallback.current)?.focus();
  });

  return (entry: FileEntry) => {
    const names = shown.flatMap((r) => (r.kind === 'file' ? [r.entry.name] : []));
    const at = names.indexOf(entry.name);
    target.current = names[at + 1] ?? names[at - 1] ?? null;
    remove(entry);
  };
}

/**
 * The file being renamed (its dialog open), and where the focus goes once it is: its row goes and
 * comes again under the new name. `renamedTo(name)` marks that row; once the dialog has closed (and
 * given the focus back to the old row's Rename, gone), the focus goes to the new row's Rename.
 */
export function useRenaming(list: RefObject<HTMLUListElement | null>) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const to = useRef<string | null>(null);
  useLayoutEffect(() => {
    const name = to.current;
    if (name === null || renaming !== null) return;
    to.current = null;
    const row = Array.from(list.current?.children ?? []).find((li) => (li as HTMLElement).dataset.glideKey === `file:${name}`);
    row?.querySelector<HTMLElement>('button')?.focus();
  });
  const renamedTo = (name: string) => {
    to.current = name;
  };
  return [renaming, setRenaming, renamedTo] as const;
}
