// The bar at the bottom centre of the content area that offers to undo a deletion while it waits.
import { useEffect, useState } from 'react';
import './undoBar.css';

const SLIDE_MS = 260;

/** How long a deletion waits behind the bar: time enough to read what it names and reach Undo. */
export const UNDO_MS = 10_000;

/** How many names the bar lists before it counts the rest. */
const NAMED = 3;

/** What the bar names: the one name, or the first names and how many more. */
export function undoDetail(names: readonly string[]): string {
  const first = names.slice(0, NAMED).join(', ');
  return names.length > NAMED ? `${first} and ${names.length - NAMED} more` : first;
}

/** `detail` names what was deleted (an archive's file name, or `undoDetail` of several), below the question. */
export function UndoBar({ shown, text, detail, onUndo }: { shown: boolean; text: string; detail?: string; onUndo: () => void }) {
  // Stays mounted while it slides out, still naming what it named.
  const [mounted, setMounted] = useState(shown);
  const [named, setNamed] = useState(detail);
  if (shown && detail !== named) setNamed(detail);
  useEffect(() => {
    if (shown) {
      setMounted(true);
      return;
    }
    const t = setTimeout(() => setMounted(false), SLIDE_MS);
    return () => clearTimeout(t);
  }, [shown]);
  if (!mounted) return null;
  return (
    <div className={`undo-bar${shown ? ' shown' : ''}`} role="status">
      <span className="undo-bar-text">
        {text}
        {named && (
          <span className="undo-bar-detail" title={named}>
            {named}
          </span>
        )}
      </span>
      <button type="button" className="button" disabled={!shown} onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
