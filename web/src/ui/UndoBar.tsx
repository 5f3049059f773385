// The bar at the bottom centre that offers to undo a deletion while it waits.
import { useEffect, useState } from 'react';
import './undoBar.css';

const SLIDE_MS = 260;

export function UndoBar({ shown, text, onUndo }: { shown: boolean; text: string; onUndo: () => void }) {
  // Stays mounted while it slides out.
  const [mounted, setMounted] = useState(shown);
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
      <span>{text}</span>
      <button type="button" className="button" disabled={!shown} onClick={onUndo}>
        Undo
      </button>
    </div>
  );
}
