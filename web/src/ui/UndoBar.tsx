// The bar at the bottom centre of the content area that offers to undo a deletion while it waits.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { WholeName } from './WholeName';
import './undoBar.css';

const SLIDE_MS = 260;

/** The room above and below the bar, in px (its `bottom` in undoBar.css). */
const UNDO_GAP = 12;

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
  // While it shows, the content area gives up the room of the bar at its foot (see undoBar.css): the
  // bar lies over no control, and nothing in the view moves, the area's visible part only shortens.
  const bar = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const box = bar.current;
    if (!shown || !box) return;
    const root = document.documentElement;
    const give = () => root.style.setProperty('--undo-room', `${box.offsetHeight + UNDO_GAP * 2}px`);
    give();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(give);
    watch?.observe(box);
    return () => {
      watch?.disconnect();
      root.style.removeProperty('--undo-room');
    };
  }, [shown, mounted]);
  if (!mounted) return null;
  return (
    <div ref={bar} className={`undo-bar${shown ? ' shown' : ''}`} role="status">
      <span className="undo-bar-text">
        <span className="undo-bar-question">{text}</span>
        {named && <WholeName name={named} className="undo-bar-detail" />}
      </span>
      <button type="button" className="button" disabled={!shown} onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
