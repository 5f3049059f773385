// The console's line area: every visible line in one block, or (performance mode) a windowed list
// that draws only the rows in view. Either takes the focus, so that the keyboard scrolls its lines.
import { memo, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { lineClass } from './consoleLines';

/** The height of the line area, in pixels. */
export const LINE_AREA_HEIGHT = 420;
/** The height of one row of the windowed list. */
export const ROW_HEIGHT = 20;
/** Rows drawn beyond the view on each side. */
export const OVERSCAN = 3;

function Line({ text }: { text: string }) {
  return <div className={`console-line console-${lineClass(text)}`}>{text}</div>;
}

/** How near the foot (in pixels) the view counts as at the foot: the user has not scrolled up. */
const FOOT_SLACK = 24;

const atFoot = (el: HTMLElement) => el.scrollHeight - el.scrollTop - el.clientHeight <= FOOT_SLACK;

/**
 * Every line in one block. It opens at its newest line and stays there as lines come, until the
 * user scrolls up; scrolled back to the foot, it follows again. Off-screen lines are laid out only
 * when they come in sight, so their heights settle after the first scroll: the foot is kept while
 * the block's height changes, not only when the lines do.
 */
export const PlainLines = memo(function PlainLines({ lines, source }: { lines: readonly string[]; source: unknown }) {
  const area = useRef<HTMLDivElement>(null);
  const block = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  useLayoutEffect(() => {
    if (following.current && area.current) area.current.scrollTop = area.current.scrollHeight;
  }, [source]);
  useEffect(() => {
    const el = area.current;
    if (!el || !block.current || typeof ResizeObserver === 'undefined') return;
    const keepFoot = new ResizeObserver(() => {
      if (following.current) el.scrollTop = el.scrollHeight;
    });
    keepFoot.observe(block.current);
    keepFoot.observe(el);
    return () => keepFoot.disconnect();
  }, []);
  return (
    <div
      ref={area}
      className="console-area"
      role="log"
      aria-label="Console output"
      tabIndex={0}
      onScroll={(e) => (following.current = atFoot(e.currentTarget))}
    >
      <div ref={block}>
        {lines.map((line, i) => (
          <Line key={i} text={line} />
        ))}
      </div>
    </div>
  );
});

/** The rows to draw for a scroll position: those in view and OVERSCAN more on each side. */
export function windowRows(count: number, scrollTop: number, height: number = LINE_AREA_HEIGHT): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/**
 * The windowed list; whenever `lines` changes (new lines or a new search) its last line is put at
 * the bottom, unless the user has scrolled up from it.
 */
export const WindowedLines = memo(function WindowedLines({ lines }: { lines: readonly string[] }) {
  const area = useRef<HTMLDivElement>(null);
  const following = useRef(true);
  const [scrollTop, setScrollTop] = useState(0);
  const total = lines.length * ROW_HEIGHT;
  useLayoutEffect(() => {
    const el = area.current;
    if (!el || !following.current) return;
    const bottom = Math.max(0, total - el.clientHeight);
    el.scrollTop = bottom;
    setScrollTop(bottom);
  }, [lines, total]);
  const [first, end] = windowRows(lines.length, scrollTop);
  const rows = [];
  for (let i = first; i < end; i++) {
    rows.push(
      <div key={i} className={`console-line console-row console-${lineClass(lines[i])}`} style={{ top: i * ROW_HEIGHT }} title={lines[i]}>
        {lines[i]}
      </div>,
    );
  }
  return (
    <div
      ref={area}
      className="console-area console-windowed"
      role="log"
      aria-label="Console output"
      tabIndex={0}
      onScroll={(e) => {
        following.current = atFoot(e.currentTarget);
        setScrollTop(e.currentTarget.scrollTop);
      }}
    >
      <div className="console-rows" style={{ height: total }}>
        {rows}
      </div>
    </div>
  );
});
