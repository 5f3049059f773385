import { Search } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import { searchPalette, type PaletteEntry } from './entries';
import { useDialog } from '../../ui/useDialog';
import './palette.css';

/** Ctrl+K or Cmd+K, the K in either case. */
export function isPaletteKey(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && (e.key === 'k' || e.key === 'K');
}

/**
 * The "go to" box: Ctrl+K toggles it anywhere, typing filters the places, Enter opens the
 * highlighted one. The field is a combobox that keeps the focus; the highlighted place is its
 * active descendant, so that a screen reader says each one the arrows reach. It lives as long as the page and opens afresh each time: an empty query, every
 * place listed, the first one highlighted.
 */
export function CommandPalette() {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const [highlight, setHighlight] = useState(0);
  const navigate = useNavigate();
  const input = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = useId();
  const results = useMemo(() => searchPalette(query), [query]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isPaletteKey(e)) {
        e.preventDefault();
        setOpen((o) => !o);
        setQuery('');
        setHighlight(0);
      }
    };
    // Capture: a view's own key handling cannot keep the shortcut from the palette.
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);

  useEffect(() => {
    if (open) input.current?.focus();
  }, [open]);

  useEffect(() => {
    list.current?.querySelector('.palette-item.highlighted')?.scrollIntoView?.({ block: 'nearest' });
  }, [highlight, open]);

  if (!open) return null;

  // Each way of closing starts the next opening afresh.
  const close = () => {
    setOpen(false);
    setQuery('');
    setHighlight(0);
  };
  const go = (entry: PaletteEntry) => {
    const shown = document.querySelector('main h1');
    close();
    navigate(entry.to);
    focusView(shown);
  };

  const onInputKey = (e: ReactKeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(results.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === 'Enter') {
      const entry = results[highlight];
      if (entry) {
        e.preventDefault();
        go(entry);
      }
    }
  };

  // At the end of the body, opened after any dialog that is open: it lies above them all.
  return createPortal(
    <div
      className="palette-backdrop"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) close();
      }}
    >
      <PaletteBox onClose={close}>
        <div className="palette-search">
          <Search size={16} aria-hidden="true" />
          <input
            ref={input}
            className="palette-input"
            role="combobox"
            value={query}
            placeholder="Go to…"
            aria-label="Go to"
            aria-autocomplete="list"
            aria-expanded={results.length > 0}
            aria-controls={listId}
            aria-activedescendant={results[highlight] ? `${listId}-${highlight}` : undefined}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={onInputKey}
          />
        </div>
        {results.length > 0 && (
          <ul className="palette-results" id={listId} ref={list} role="listbox" aria-label="Places">
            {results.map((entry, i) => (
              <li
                key={entry.id}
                id={`${listId}-${i}`}
                role="option"
                aria-selected={i === highlight}
                className={`palette-item${i === highlight ? ' highlighted' : ''}`}
                onMouseMove={() => setHighlight(i)}
                // The focus stays in the field, which says which place it would open.
                onMouseDown={(e) => e.preventDefault()}
                onClick={() => go(entry)}
              >
                {entry.label}
              </li>
            ))}
          </ul>
        )}
      </PaletteBox>
    </div>,
    document.body,
  );
}

/**
 * Takes the focus to the view a place of the palette opened, once its heading is drawn (a view's
 * script may load first): the next Tab reaches the view's first control, not the sidebar's places.
 * `shown` is the heading of the view that was there; the same one is taken after about a second
 * (the place chosen was the one shown).
 */
function focusView(shown: Element | null) {
  let frames = 0;
  const look = () => {
    const heading = document.querySelector<HTMLElement>('main h1');
    if ((!heading || heading === shown) && frames++ < 60) {
      requestAnimationFrame(look);
      return;
    }
    const target = heading ?? document.querySelector<HTMLElement>('main');
    if (!target) return;
    if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus({ preventScroll: true });
  };
  requestAnimationFrame(look);
}

// Mounted with every opening, so that the focus enters it, stays in it and Escape closes it.
function PaletteBox({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onClose });
  return (
    <div ref={box} className="palette" role="dialog" aria-modal="true" aria-label="Go to">
      {children}
    </div>
  );
}
