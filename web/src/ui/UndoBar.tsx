// The bar at the bottom centre that offers to undo a deletion while it waits.
import { useEffect, useState } from 'react';
import './undoBar.css';

const SLIDE_MS = 260;

/** `detail` names what was deleted (an archive's file name), below the question. */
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
        {named && <span className="undo-bar-detail">{named}</span>}
      </span>
      <button type="button" className="button" disabled={!shown} onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
