// The bar at the bottom centre of the content area that offers to undo a deletion while it waits.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { announce } from './announce';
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

/** What is said once the bar's question is answered by an undo: "Undo Backup deletion?" -> "Backup deletion undone.". */
export function undoneText(question: string): string {
  const asked = /^Undo (.+?)\??$/.exec(question.trim());
  if (!asked) return 'Undone.';
  return `${asked[1].charAt(0).toUpperCase()}${asked[1].slice(1)} undone.`;
}

/** Whether the key goes to a field of its own (where Ctrl+Z undoes typing, not a deletion). */
const typing = (el: Element | null) => el instanceof HTMLElement && (el.isContentEditable || el.matches('input, textarea, select'));

const isUndoKey = (e: KeyboardEvent) => (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === 'z';
const MODIFIERS = new Set(['Control', 'Meta', 'Shift', 'Alt', 'AltGraph']);

/**
 * `detail` names what was deleted (an archive's file name, or `undoDetail` of several), below the
 * question. Ctrl+Z undoes while the bar is shown, as its Undo button does (the bar says so), unless
 * a dialog is open or the user has gone into a field: a field the focus was left in by the deletion
 * itself (its row gone), not yet typed in nor pointed at, still hands the key to the bar. `onHold` hears when the focus comes into the bar (true) and leaves it
 * (false): the caller's time stops while the bar has the focus. When the bar goes with the focus in
 * it, the focus goes back where it was before.
 */
export function UndoBar({
  shown,
  text,
  detail,
  onUndo,
  onHold,
}: {
  shown: boolean;
  text: string;
  detail?: string;
  onUndo: () => void;
  onHold?: (held: boolean) => void;
}) {
  // Stays mounted while it slides out, still naming what it named.
  const [mounted, setMounted] = useState(shown);
  const [named, setNamed] = useState(detail);
  if (shown && detail !== named) setNamed(detail);
  // Mounted in the very commit that shows it, so that its room is given (below) before the caller's
  // effects move the focus: a control focused then is brought into sight above the bar.
  if (shown && !mounted) setMounted(true);
  const bar = useRef<HTMLDivElement>(null);
  // An undo, by the button or by Ctrl+Z, is said: what it brings back may show far from the bar.
  const undo = () => {
    onUndo();
    announce(undoneText(text));
  };
  const latest = useRef({ onUndo: undo, onHold });
  latest.current = { onUndo: undo, onHold };
  // What had the focus before it came into the bar.
  const cameFrom = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (shown) return;
    const el = bar.current;
    if (el?.contains(document.activeElement)) {
      const back = cameFrom.current;
      (back?.isConnected && !back.matches(':disabled') ? back : document.querySelector<HTMLElement>('main'))?.focus();
    }
    const t = setTimeout(() => setMounted(false), SLIDE_MS);
    return () => clearTimeout(t);
  }, [shown]);
  // While it shows, the content area gives up the room of the bar at its foot (see undoBar.css): the
  // bar lies over no control, and nothing in the view moves, the area's visible part only shortens.
  useLayoutEffect(() => {
    const box = bar.current;
    if (!shown || !box) return;
    const root = document.documentElement;
    const give = () => {
      root.style.setProperty('--undo-room', `${box.offsetHeight + UNDO_GAP * 2}px`);
      // The control that has the focus stays in sight in the shortened area.
      const focused = document.activeElement;
      if (focused instanceof HTMLElement && focused.closest('main') && !box.contains(focused))
        focused.scrollIntoView?.({ block: 'nearest' });
    };
    give();
    const watch = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(give);
    watch?.observe(box);
    return () => {
      watch?.disconnect();
      root.style.removeProperty('--undo-room');
    };
  }, [shown, mounted]);
  // Said through the page's live region: a bar that comes with its text is often not read.
  useEffect(() => {
    if (shown) announce(detail ? `${text} ${detail}` : text);
  }, [shown, text, detail]);
  useEffect(() => {
    if (!shown) return;
    // Whether the focus is still where the deletion left it: no key but Ctrl+Z and no pointer since.
    let untouched = true;
    const onKey = (e: KeyboardEvent) => {
      if (!isUndoKey(e)) {
        if (!MODIFIERS.has(e.key)) untouched = false;
        return;
      }
      if (e.defaultPrevented || document.querySelector('[aria-modal="true"]')) return;
      if (typing(e.target as Element | null) && !untouched) return;
      e.preventDefault();
      latest.current.onUndo();
    };
    const onPointer = () => {
      untouched = false;
    };
    document.addEventListener('keydown', onKey);
    document.addEventListener('pointerdown', onPointer, true);
    return () => {
      document.removeEventListener('keydown', onKey);
      document.removeEventListener('pointerdown', onPointer, true);
    };
  }, [shown, detail]);
  if (!mounted) return null;
  return (
    <div
      ref={bar}
      className={`undo-bar${shown ? ' shown' : ''}`}
      onFocus={(e) => {
        if (bar.current?.contains(e.relatedTarget as Node | null)) return;
        cameFrom.current = e.relatedTarget instanceof HTMLElement ? e.relatedTarget : null;
        latest.current.onHold?.(true);
      }}
      onBlur={(e) => {
        if (!bar.current?.contains(e.relatedTarget as Node | null)) latest.current.onHold?.(false);
      }}
    >
      <span className="undo-bar-text">
        <span className="undo-bar-question">{text}</span>
        {named && <WholeName name={named} className="undo-bar-detail" />}
      </span>
      <kbd className="undo-bar-key">Ctrl+Z</kbd>
      <button type="button" className="button" disabled={!shown} aria-keyshortcuts="Control+Z" onClick={undo}>
        Undo
      </button>
    </div>
  );
}
