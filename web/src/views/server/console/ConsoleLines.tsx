// The console's line area: every visible line in one block, or (performance mode) a windowed list
// that draws only the rows in view. Both open at the newest line and follow the lines that come;
// scrolled up to read, the lines in sight stay where they are while older ones are dropped from
// the front and newer ones come below, and "Jump to newest" goes back to following. Either takes
// the focus, so that the keyboard scrolls its lines.
import { ArrowDown } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { indexFrom, lineClass, type NumberedLine } from './consoleLines';

/** The height of the line area, in pixels. */
export const LINE_AREA_HEIGHT = 420;
/** The height of one row of the windowed list. */
export const ROW_HEIGHT = 20;
/** Rows drawn beyond the view on each side. */
export const OVERSCAN = 3;

/** How near the foot (in pixels) the view counts as at the foot: the user has not scrolled up. */
const FOOT_SLACK = 24;

const atFoot = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= FOOT_SLACK;

/** The line the reader is at: its number, and how far above the area's top it begins (in pixels). */
interface Anchor {
  n: number;
  offset: number;
}

/** Shown while scrolled up: follows the newest lines again. */
function JumpToNewest({
  away,
  following,
  setAway,
  hold,
}: {
  away: boolean;
  following: { current: boolean };
  setAway: (away: boolean) => void;
  hold: () => void;
}) {
  if (!away) return null;
  const jump = () => {
    following.current = true;
    setAway(false);
    hold();
  };
  return (
    <button type="button" className="button small console-jump" onClick={jump}>
      <ArrowDown size={14} aria-hidden="true" />
      Jump to newest
    </button>
  );
}

/** Where `line` begins in the scrolled content of `area`. */
const topIn = (area: HTMLElement, line: Element) => line.getBoundingClientRect().top - area.getBoundingClientRect().top + area.scrollTop;

/**
 * Every line in one block. Off-screen lines are laid out only when they come in sight, so their
 * heights settle after the first scroll: the place is kept (the foot, or the line read) whenever the
 * block's height changes, not only when the lines do.
 */
export const PlainLines = memo(function PlainLines({ lines }: { lines: readonly NumberedLine[] }) {
  const area = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const [away, setAway] = useState(false);

  // The first line whose foot is below the area's top.
  const note = () => {
    const el = area.current;
    const rows = block.current?.children;
    if (!el || !rows || rows.length === 0) return;
    const top = el.getBoundingClientRect().top;
    let lo = 0;
    let hi = rows.length - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (rows[mid].getBoundingClientRect().bottom <= top) lo = mid + 1;
      else hi = mid;
    }
    const row = rows[lo] as HTMLElement;
    anchor.current = { n: Number(row.dataset.n), offset: topIn(el, row) - el.scrollTop };
  };

  const hold = useCallback(() => {
    const el = area.current;
    if (!el) return;
    if (following.current) {
      el.scrollTop = el.scrollHeight;
      return;
    }
    const at = anchor.current;
    const rows = block.current?.children;
    if (!at || !rows) return;
    // The line read, or where it was dropped, the oldest line left.
    const row = Array.from(rows).find((r) => Number((r as HTMLElement).dataset.n) >= at.n);
    if (!row) return;
    el.scrollTop = topIn(el, row) - (Number((row as HTMLElement).dataset.n) === at.n ? at.offset : 0);
  }, []);

  useLayoutEffect(hold, [lines, hold]);
  useEffect(() => {
    const el = area.current;
    if (!el || !block.current || typeof ResizeObserver === 'undefined') return;
    const keep = new ResizeObserver(hold);
    keep.observe(block.current);
    keep.observe(el);
    return () => keep.disconnect();
  }, [hold]);

  return (
    <>
      <div
        ref={area}
        className="console-area"
        role="log"
        aria-label="Console output"
        tabIndex={0}
        onScroll={(e) => {
          following.current = atFoot(e.currentTarget);
          if (!following.current) note();
          setAway(!following.current);
        }}
      >
        <div ref={block}>
          {lines.map((line) => (
            <div key={line.n} data-n={line.n} className={`console-line console-${lineClass(line.text)}`}>
              {line.text}
            </div>
          ))}
        </div>
      </div>
      <JumpToNewest away={away} following={following} setAway={setAway} hold={hold} />
    </>
  );
});

/** The rows to draw for a scroll position: those in view and OVERSCAN more on each side. */
export function windowRows(count: number, scrollTop: number, height: number = LINE_AREA_HEIGHT): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/** The windowed list; whenever `lines` changes, the place is kept as in the plain block. */
export const WindowedLines = memo(function WindowedLines({ lines }: { lines: readonly NumberedLine[] }) {
  const area = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const anchor = useRef<Anchor | null>(null);
  const shown = useRef(lines);
  shown.current = lines;
  const [scrollTop, setScrollTop] = useState(0);
  const [away, setAway] = useState(false);
  const total = lines.length * ROW_HEIGHT;

  const hold = useCallback(() => {
    const el = area.current;
    if (!el) return;
    const list = shown.current;
    let top = Math.max(0, list.length * ROW_HEIGHT - el.clientHeight);
    const at = anchor.current;
    if (!following.current && at) {
      const i = indexFrom(list, at.n);
      top = Math.min(top, i * ROW_HEIGHT + (list[i]?.n === at.n ? at.offset : 0));
    }
    el.scrollTop = top;
    setScrollTop(top);
  }, []);

  useLayoutEffect(hold, [lines, total, hold]);
  const [first, end] = windowRows(lines.length, scrollTop);
  const rows = [];
  for (let i = first; i < end; i++) {
    rows.push(
      <div
        key={lines[i].n}
        className={`console-line console-row console-${lineClass(lines[i].text)}`}
        style={{ top: i * ROW_HEIGHT }}
        title={lines[i].text}
      >
        {lines[i].text}
      </div>,
    );
  }
  return (
    <>
      <div
        ref={area}
        className="console-area console-windowed"
        role="log"
        aria-label="Console output"
        tabIndex={0}
        onScroll={(e) => {
          const el = e.currentTarget;
          following.current = atFoot(el);
          const i = Math.min(shown.current.length - 1, Math.floor(el.scrollTop / ROW_HEIGHT));
          anchor.current = i >= 0 ? { n: shown.current[i].n, offset: el.scrollTop - i * ROW_HEIGHT } : null;
          setAway(!following.current);
          setScrollTop(el.scrollTop);
        }}
      >
        <div className="console-rows" style={{ height: total }}>
          {rows}
        </div>
      </div>
      <JumpToNewest away={away} following={following} setAway={setAway} hold={hold} />
    </>
  );
});
