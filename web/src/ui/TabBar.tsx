import { ChevronDown } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState, type ComponentType, type KeyboardEvent, type RefObject } from 'react';
import { useDismiss } from './useDismiss';
import './tabBar.css';

export interface TabDescriptor {
  id: string;
  label: string;
  view: ComponentType;
  /** The view wants the room: the view's header is drawn smaller while this tab is open. */
  condensed?: boolean;
}

export interface TabBarProps {
  tabs: readonly Pick<TabDescriptor, 'id' | 'label'>[];
  active: string;
  onChange: (id: string) => void;
  size?: 'default' | 'mini';
  /** The tab list's name, as a screen reader says it. */
  label?: string;
  /** At most the first `overflowFrom` tabs stand inline, the rest go into the "More" menu. */
  overflowFrom?: number;
}

// The room a tab's gap takes beside it (the bar's `gap`).
const GAP = 4;

/**
 * How many tabs fit the bar's width in one row, with the "More" control after them when some do
 * not: measured from a hidden copy of every label, again whenever the bar's width changes. All of
 * them where nothing can be measured.
 */
function useFittingCount(bar: RefObject<HTMLDivElement | null>, measure: RefObject<HTMLDivElement | null>, count: number): number {
  const [fitting, setFitting] = useState(count);
  useLayoutEffect(() => {
    const el = bar.current;
    const copy = measure.current;
    if (!el || !copy || typeof ResizeObserver === 'undefined') return;
    const fit = () => {
      const widths = Array.from(copy.children, (c) => c.getBoundingClientRect().width);
      const more = widths.pop() ?? 0;
      const room = el.clientWidth;
      if (room === 0) return;
      let used = 0;
      let n = 0;
      for (; n < count; n++) {
        const next = used + (n > 0 ? GAP : 0) + widths[n];
        const rest = n + 1 < count ? GAP + more : 0;
        if (next + rest > room) break;
        used = next;
      }
      setFitting(n);
    };
    fit();
    const watch = new ResizeObserver(fit);
    watch.observe(el);
    return () => watch.disconnect();
  }, [bar, measure, count]);
  return fitting;
}

/** The index `key` moves to in a row of `count` from `at` (round at either end), or null for another key. */
function movedTo(key: string, at: number, count: number, back: string, forth: string): number | null {
  if (key === forth) return (at + 1) % count;
  if (key === back) return (at + count - 1) % count;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  return null;
}

/**
 * The tabs in a row with the keys of a tab list: Left and Right go to the tab beside and choose
 * it, Home and End to the first and the last; only the chosen tab is a Tab stop. The tabs that do
 * not fit stand behind "More" beside the list, a menu button: Down, Up, Enter or Space opens its
 * menu on an item, Up and Down go through it, Escape closes it, and a tab chosen there leaves the
 * focus on the button, which then names it.
 */
export function TabBar({ tabs, active, onChange, size = 'default', label, overflowFrom }: TabBarProps) {
  const barRef = useRef<HTMLDivElement>(null);
  const measureRef = useRef<HTMLDivElement>(null);
  const fitting = useFittingCount(barRef, measureRef, tabs.length);
  const most = overflowFrom !== undefined ? Math.max(0, overflowFrom) : tabs.length;
  const split = Math.min(most, fitting, tabs.length);
  const inline = tabs.slice(0, split);
  const overflow = tabs.slice(split);
  const activeOverflow = overflow.find((t) => t.id === active);
  // The item the menu's focus goes to when it opens: the first or the last; null while shut.
  const [open, setOpen] = useState<'first' | 'last' | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const stop = inline.some((t) => t.id === active) ? active : inline[0]?.id;

  useDismiss(open !== null, () => setOpen(null), [menuRef, buttonRef], buttonRef);

  useEffect(() => {
    if (open === null) return;
    const items = menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]');
    if (items && items.length > 0) items[open === 'first' ? 0 : items.length - 1].focus();
  }, [open]);

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = inline.findIndex((t) => t.id === (e.target as HTMLElement).dataset.tab);
    const to = at < 0 ? null : movedTo(e.key, at, inline.length, 'ArrowLeft', 'ArrowRight');
    if (to === null) return;
    e.preventDefault();
    listRef.current?.querySelectorAll<HTMLElement>('[role="tab"]')[to]?.focus();
    if (inline[to].id !== active) onChange(inline[to].id);
  };

  const onButtonKey = (e: KeyboardEvent<HTMLButtonElement>) => {
    // Enter and Space press the button, which opens the menu on its first item.
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    setOpen(e.key === 'ArrowUp' ? 'last' : 'first');
  };

  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Tab') {
      setOpen(null);
      return;
    }
    const items = Array.from(menuRef.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? []);
    const to = movedTo(e.key, items.indexOf(document.activeElement as HTMLElement), items.length, 'ArrowUp', 'ArrowDown');
    if (to === null) return;
    e.preventDefault();
    items[to]?.focus();
  };

  return (
    <div ref={barRef} className={`tab-bar tab-bar-${size}`}>
      <div ref={measureRef} className="tab-bar-measure" aria-hidden="true">
        {tabs.map((t) => (
          <span key={t.id} className="tab">
            {t.label}
          </span>
        ))}
        <span className="tab">
          {tabs.reduce((longest, t) => (t.label.length > longest.length ? t.label : longest), 'More')}
          <ChevronDown size={14} aria-hidden="true" />
        </span>
      </div>
      {inline.length > 0 && (
        <div ref={listRef} className="tab-list" role="tablist" aria-label={label} onKeyDown={onListKey}>
          {inline.map((t) => (
            <button
              key={t.id}
              type="button"
              role="tab"
              data-tab={t.id}
              aria-selected={t.id === active}
              tabIndex={t.id === stop ? 0 : -1}
              className={`tab${t.id === active ? ' selected' : ''}`}
              onClick={() => onChange(t.id)}
            >
              {t.label}
            </button>
          ))}
        </div>
      )}
      {overflow.length > 0 && (
        <div className="tab-more">
          <button
            ref={buttonRef}
            type="button"
            aria-haspopup="menu"
            aria-expanded={open !== null}
            aria-current={activeOverflow ? 'true' : undefined}
            className={`tab${activeOverflow ? ' selected' : ''}`}
            onClick={() => setOpen((o) => (o === null ? 'first' : null))}
            onKeyDown={onButtonKey}
          >
            {activeOverflow ? activeOverflow.label : 'More'}
            <ChevronDown size={14} aria-hidden="true" />
          </button>
          {open !== null && (
            <div ref={menuRef} className="menu tab-more-menu" role="menu" aria-label="More tabs" onKeyDown={onMenuKey}>
              {overflow.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="menuitem"
                  tabIndex={-1}
                  aria-current={t.id === active ? 'page' : undefined}
                  className={`menu-item${t.id === active ? ' checked' : ''}`}
                  onClick={() => {
                    onChange(t.id);
                    setOpen(null);
                    buttonRef.current?.focus();
                  }}
                >
                  {t.label}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
