import { Search } from 'lucide-react';
import { useEffect, useId, useMemo, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { useNavigate } from 'react-router';
import { placeOf, searchPalette, type PaletteResult } from './entries';
import { announce } from '../../ui/announce';
import { FOCUSABLE, useDialog } from '../../ui/useDialog';
import './palette.css';

const NO_MATCHES = 'No matches.';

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
  // A query that finds nothing says so, in the box and aloud (once, as the list empties).
  const noMatch = results.length === 0;
  useEffect(() => {
    if (open && noMatch) announce(NO_MATCHES);
  }, [open, noMatch]);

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
  const go = (entry: PaletteResult) => {
    const shown = document.querySelector('main h1');
    close();
    navigate(entry.to);
    focusView(shown, placeOf(entry.to));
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
            aria-describedby={noMatch ? `${listId}-none` : undefined}
            spellCheck={false}
            autoComplete="off"
            onChange={(e) => {
              setQuery(e.target.value);
              setHighlight(0);
            }}
            onKeyDown={onInputKey}
          />
        </div>
        {noMatch && (
          <p id={`${listId}-none`} className="palette-none">
            {NO_MATCHES}
          </p>
        )}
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
                // Named by its label alone; where a keyword leads is its description, said after the
                // name and kept out of it.
                aria-labelledby={`${listId}-${i}-label`}
                aria-describedby={entry.where ? `${listId}-${i}-where` : undefined}
              >
                <span id={`${listId}-${i}-label`} className="palette-label">
                  {entry.label}
                </span>
                {entry.where && (
                  <>
                    <span id={`${listId}-${i}-where`} hidden>
                      {entry.where}
                    </span>
                    {/* Drawn from the attribute, so that it is no text of the result's own: the
                        only text a result shows is its name, its label alone. */}
                    <span className="palette-where" data-where={entry.where} aria-hidden="true" />
                  </>
                )}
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
 * How long a place's control may take to be drawn (its view reads what it shows first), and to be
 * usable once drawn (a field waits for its value); after that the focus goes to the tab.
 */
const PLACE_WAIT_MS = 10_000;
const PLACE_USABLE_MS = 1_500;

/**
 * Takes the focus to the view a place of the palette opened, once its heading is drawn (a view's
 * script may load first): the next Tab reaches the view's first control, not the sidebar's places.
 * `shown` is the heading of the view that was there; the same one is taken after about a second
 * (the place chosen was the one shown). Where the place names a control (`place`), the focus then
 * goes on to it, brought in sight, once it is drawn and can take it; where it names a tab, to the
 * tab; unless the user has put the focus elsewhere, or pressed a key or the pointer, meanwhile
 * (the palette opened again at once keeps the focus).
 */
function focusView(shown: Element | null, { tab, place }: { tab: string | null; place: string | null }) {
  let frames = 0;
  let given: HTMLElement | null = null;
  const started = Date.now();
  let drawn: number | null = null;
  // Listened to from now on: the key or the press that chose the place is over.
  let userActed = false;
  const events = ['keydown', 'pointerdown'] as const;
  const acted = () => {
    userActed = true;
    done();
  };
  const done = () => {
    for (const type of events) window.removeEventListener(type, acted, true);
  };
  for (const type of events) window.addEventListener(type, acted, true);
  const look = () => {
    if (userActed) return;
    const heading = document.querySelector<HTMLElement>('main h1');
    if ((!heading || heading === shown) && frames++ < 60) {
      requestAnimationFrame(look);
      return;
    }
    const target = heading ?? document.querySelector<HTMLElement>('main');
    if (!target) return done();
    if (!target.hasAttribute('tabindex')) target.setAttribute('tabindex', '-1');
    target.focus({ preventScroll: true });
    given = target;
    if (place || tab) requestAnimationFrame(seek);
    else done();
  };
  const seek = () => {
    // The user took the focus elsewhere meanwhile: it stays there.
    if (userActed || document.activeElement !== given) return done();
    const control = place ? placeControl(place) : null;
    if (control && drawn === null) drawn = Date.now();
    const waiting =
      place !== null &&
      (control === null ? Date.now() - started < PLACE_WAIT_MS : !usable(control) && Date.now() - drawn! < PLACE_USABLE_MS);
    if (waiting) {
      requestAnimationFrame(seek);
      return;
    }
    done();
    const to = control && usable(control) ? control : chosenTab(tab);
    if (!to) return;
    to.scrollIntoView?.({ block: 'center' });
    to.focus({ preventScroll: true });
    keepInSight(to);
  };
  requestAnimationFrame(look);
}

/** How long a control the palette led to is kept in sight while its view is still being drawn. */
const KEEP_IN_SIGHT_MS = 3_000;

/**
 * Keeps `el` in sight while the view around it grows (its cards filled as their data comes), until
 * the user scrolls, presses a key or the pointer, or the focus leaves it, for KEEP_IN_SIGHT_MS at most.
 */
function keepInSight(el: HTMLElement) {
  const main = document.querySelector('main');
  if (!main || typeof ResizeObserver === 'undefined') return;
  const watch = new ResizeObserver(() => {
    if (document.activeElement !== el) return stop();
    const box = el.getBoundingClientRect();
    const room = main.getBoundingClientRect();
    if (box.top < room.top || box.bottom > room.bottom) el.scrollIntoView({ block: 'center' });
  });
  const events = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;
  const stop = () => {
    watch.disconnect();
    clearTimeout(timer);
    for (const type of events) window.removeEventListener(type, stop, true);
  };
  const timer = setTimeout(stop, KEEP_IN_SIGHT_MS);
  for (const type of events) window.addEventListener(type, stop, true);
  for (const child of Array.from(main.children)) watch.observe(child);
}

const usable = (el: HTMLElement) => el.isConnected && !el.matches(':disabled') && (el.checkVisibility?.() ?? true);

/**
 * The control a view marks as `place` (`data-place`): the marked control itself, else in the box
 * so marked the button chosen there (pressed: a theme, a preset), else its first control.
 */
function placeControl(place: string): HTMLElement | null {
  const marked = document.querySelector<HTMLElement>(`main [data-place="${CSS.escape(place)}"]`);
  if (!marked || marked.matches(FOCUSABLE)) return marked;
  const inside = Array.from(marked.querySelectorAll<HTMLElement>(FOCUSABLE));
  return inside.find((el) => el.matches('[aria-pressed="true"]')) ?? inside[0] ?? null;
}

/** The view's tab `tab` once chosen: in its tab list, or the "More" button that names it. */
function chosenTab(tab: string | null): HTMLElement | null {
  const bar = document.querySelector('main .tab-bar');
  if (!tab || !bar) return null;
  return bar.querySelector<HTMLElement>(
    `[role="tab"][data-tab="${CSS.escape(tab)}"][aria-selected="true"], .tab-more > button[aria-current="true"]`,
  );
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
