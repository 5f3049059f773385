// The console's line area: every visible line in one block, or (performance mode) a windowed list
// that draws only the rows in view.
import { memo, useLayoutEffect, useRef, useState } from 'react';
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

/**
 * Every line in one block. It scrolls to its bottom whenever `source` (the console store) changes;
 * a new search alone does not scroll.
 */
export const PlainLines = memo(function PlainLines({ lines, source }: { lines: readonly string[]; source: unknown }) {
  const area = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (area.current) area.current.scrollTop = area.current.scrollHeight;
  }, [source]);
  return (
    <div ref={area} className="console-area" role="log" aria-label="Console output">
      {lines.map((line, i) => (
        <Line key={i} text={line} />
      ))}
    </div>
  );
});

/** The rows to draw for a scroll position: those in view and OVERSCAN more on each side. */
export function windowRows(count: number, scrollTop: number, height: number = LINE_AREA_HEIGHT): [number, number] {
  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const end = Math.min(count, Math.ceil((scrollTop + height) / ROW_HEIGHT) + OVERSCAN);
  return [first, Math.max(first, end)];
}

/** The windowed list; whenever `lines` changes (new lines or a new search) its last line is put at the bottom. */
export const WindowedLines = memo(function WindowedLines({ lines }: { lines: readonly string[] }) {
  const area = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const total = lines.length * ROW_HEIGHT;
  useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const bottom = Math.max(0, total - LINE_AREA_HEIGHT);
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
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <div className="console-rows" style={{ height: total }}>
        {rows}
      </div>
    </div>
  );
});
