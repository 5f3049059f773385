// The sparkline chart of the Server page (also used by the Players page): a line with a fading
// area beneath, three labelled grid lines, and a tip at the sample nearest the pointer.
import { useId, useRef, useState } from 'react';
import { areaPath, CHART_H, CHART_W, gridLines, layoutChart, linePath, nearestPoint, type ChartInput, type ChartPoint } from './sparkline';
import './sparkline.css';

export interface SparklineProps extends ChartInput {
  /** Appended to values: "%", " MB", " TPS". */
  unit: string;
  label?: string;
}

export function Sparkline({ unit, label, ...input }: SparklineProps) {
  const gradient = useId();
  const box = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState<ChartPoint | null>(null);
  if (input.values.length < 2) return null;
  const layout = layoutChart(input);

  const onMove = (e: React.MouseEvent) => {
    const rect = box.current?.getBoundingClientRect();
    if (!rect || rect.width === 0) return;
    setHover(nearestPoint(layout.points, ((e.clientX - rect.left) / rect.width) * CHART_W));
  };

  const at = hover ? input.timestamps?.[hover.i] : undefined;
  const value = hover ? input.values[hover.i] : 0;
  return (
    <div className="sparkline" ref={box} role="img" aria-label={label} onMouseMove={onMove} onMouseLeave={() => setHover(null)}>
      <svg viewBox={`0 0 ${CHART_W} ${CHART_H}`} preserveAspectRatio="none" className="sparkline-svg" aria-hidden="true">
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" className="sparkline-fade-top" />
            <stop offset="100%" className="sparkline-fade-bottom" />
          </linearGradient>
        </defs>
        {gridLines(layout.bound, unit).map((g) => (
          <line key={g.y} x1={0} x2={CHART_W} y1={g.y} y2={g.y} className="sparkline-grid" vectorEffect="non-scaling-stroke" />
        ))}
        {layout.segments.map((seg, k) =>
          seg.length === 1 ? (
            <path key={k} d={`M${seg[0].x} ${seg[0].y} l0 0`} className="sparkline-dot" vectorEffect="non-scaling-stroke" />
          ) : (
            <g key={k} className="sparkline-segment">
              <path d={areaPath(seg)} fill={`url(#${gradient})`} stroke="none" />
              <path d={linePath(seg)} className="sparkline-line" vectorEffect="non-scaling-stroke" />
            </g>
          ),
        )}
        {hover && (
          <>
            <line x1={hover.x} x2={hover.x} y1={0} y2={CHART_H} className="sparkline-cursor" vectorEffect="non-scaling-stroke" />
            <path d={`M${hover.x} ${hover.y} l0 0`} className="sparkline-hover-dot" vectorEffect="non-scaling-stroke" />
          </>
        )}
      </svg>
      {gridLines(layout.bound, unit).map((g) => (
        <span key={g.y} className="sparkline-label" style={{ top: `${(g.y / CHART_H) * 100}%` }}>
          {g.label}
        </span>
      ))}
      {hover && (
        <div className={`sparkline-tip${hover.x > CHART_W / 2 ? ' left' : ''}`} style={{ left: `${(hover.x / CHART_W) * 100}%` }}>
          {at !== undefined && <span className="sparkline-tip-time">{new Date(at).toLocaleString()}</span>}
          <span className="sparkline-tip-value">
            {value.toFixed(1)}
            {unit}
          </span>
        </div>
      )}
    </div>
  );
}
