import { ChevronDown } from 'lucide-react';
import { useLayoutEffect, useRef, useState, type ComponentType, type KeyboardEvent, type RefObject } from 'react';
import { movedTo, useMenu } from './useMenu';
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
  const menu = useMenu();
  const listRef = useRef<HTMLDivElement>(null);
  const stop = inline.some((t) => t.id === active) ? active : inline[0]?.id;

  const onListKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = inline.findIndex((t) => t.id === (e.target as HTMLElement).dataset.tab);
    const to = at < 0 ? null : movedTo(e.key, at, inline.length, 'ArrowLeft', 'ArrowRight');
    if (to === null) return;
    e.preventDefault();
    listRef.current?.querySelectorAll<HTMLElement>('[role="tab"]')[to]?.focus();
    if (inline[to].id !== active) onChange(inline[to].id);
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
            {...menu.buttonProps}
            type="button"
            aria-current={activeOverflow ? 'true' : undefined}
            className={`tab${activeOverflow ? ' selected' : ''}`}
          >
            {activeOverflow ? activeOverflow.label : 'More'}
            <ChevronDown size={14} aria-hidden="true" />
          </button>
          {menu.open && (
            <div {...menu.menuProps} className="menu tab-more-menu" aria-label="More tabs">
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
                    menu.close(true);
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
