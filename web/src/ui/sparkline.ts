// The geometry of the sparkline chart: where each sample lies in a 240 × 64 drawing area, and
// which samples form one line.

export const CHART_W = 240;
export const CHART_H = 64;
/** The share of the height kept free at the top and at the bottom. */
const PAD = 0.08;
/** Samples further apart than this start a new line segment. */
export const SEGMENT_GAP_MS = 60_000;

export interface ChartInput {
  values: readonly number[];
  /** Upper bound; the largest value (at least 1) when absent. */
  max?: number | null;
  /** Slots for the values without a time span; a short list grows in from the right. */
  capacity?: number;
  /** Milliseconds since the epoch, one per value. */
  timestamps?: readonly number[];
  /** The time span the horizontal axis covers, in milliseconds. */
  span?: { from: number; to: number };
}

export interface ChartPoint {
  x: number;
  y: number;
  /** Index into the values. */
  i: number;
}

export interface ChartLayout {
  bound: number;
  segments: ChartPoint[][];
  points: ChartPoint[];
}

export function chartBound(values: readonly number[], max?: number | null): number {
  if (max != null && max > 0) return max;
  return Math.max(1, ...values);
}

/** The vertical place of a value: its share of the bound, values above the bound at the bound. */
export function yOf(value: number, bound: number): number {
  const share = Math.min(Math.max(value / bound, 0), 1);
  const pad = CHART_H * PAD;
  return CHART_H - pad - share * (CHART_H - 2 * pad);
}

export function layoutChart({ values, max, capacity, timestamps, span }: ChartInput): ChartLayout {
  const bound = chartBound(values, max);
  const timed = span !== undefined && timestamps !== undefined && timestamps.length === values.length && span.to > span.from;
  const points: ChartPoint[] = [];
  const segments: ChartPoint[][] = [];
  if (timed) {
    const width = span.to - span.from;
    let current: ChartPoint[] = [];
    values.forEach((v, i) => {
      if (i > 0 && timestamps[i] - timestamps[i - 1] > SEGMENT_GAP_MS) {
        segments.push(current);
        current = [];
      }
      const p = { x: ((timestamps[i] - span.from) / width) * CHART_W, y: yOf(v, bound), i };
      current.push(p);
      points.push(p);
    });
    if (current.length > 0) segments.push(current);
  } else {
    const slots = Math.max(capacity ?? 0, values.length);
    const first = slots - values.length;
    const step = slots > 1 ? CHART_W / (slots - 1) : 0;
    values.forEach((v, i) => points.push({ x: (first + i) * step, y: yOf(v, bound), i }));
    if (points.length > 0) segments.push(points);
  }
  return { bound, segments, points };
}

/** The grid lines (from the top: one third, two thirds, full height) and their labels. */
export function gridLines(bound: number, unit: string): { y: number; label: string }[] {
  return [
    { y: CHART_H / 3, label: `${Math.round((bound * 2) / 3)}${unit}` },
    { y: (CHART_H * 2) / 3, label: `${Math.round(bound / 3)}${unit}` },
    { y: CHART_H, label: `0${unit}` },
  ];
}

/** The sample nearest to a horizontal place in chart units. */
export function nearestPoint(points: readonly ChartPoint[], x: number): ChartPoint | null {
  let best: ChartPoint | null = null;
  for (const p of points) if (!best || Math.abs(p.x - x) < Math.abs(best.x - x)) best = p;
  return best;
}

/** The line of one segment as an SVG path. */
export function linePath(points: readonly ChartPoint[]): string {
  return points.map((p, k) => `${k === 0 ? 'M' : 'L'}${p.x.toFixed(2)} ${p.y.toFixed(2)}`).join(' ');
}

/** The area beneath one segment, down to the bottom edge. */
export function areaPath(points: readonly ChartPoint[]): string {
  if (points.length < 2) return '';
  const first = points[0];
  const last = points[points.length - 1];
  return `${linePath(points)} L${last.x.toFixed(2)} ${CHART_H} L${first.x.toFixed(2)} ${CHART_H} Z`;
}
