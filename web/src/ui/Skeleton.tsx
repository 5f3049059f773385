import './placeholders.css';

/** Grey lines of varying width that stand for content still loading: to a screen reader, a progress bar without a value. */
export function Skeleton({ lines }: { lines: number }) {
  return (
    <div className="skeleton" role="progressbar" aria-busy="true" aria-label="Loading">
      {Array.from({ length: lines }, (_, i) => (
        <span key={i} className="skeleton-line" style={{ width: `${90 - ((i * 17) % 40)}%` }} />
      ))}
    </div>
  );
}

/** What a chart shows while it has too few samples to draw. */
export function ChartEmpty({ children }: { children: string }) {
  return <p className="chart-empty">{children}</p>;
}
