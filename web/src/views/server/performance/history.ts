// The stored metrics history as the Performance tab's charts show it.
import type { MetricsSample as StoredSample } from '../../../ipc';

/** A stored sample, a CPU share that is not a number counted as 0. */
export interface MetricsSample {
  ts_unix: number;
  cpu_percent: number;
  memory_mb: number;
  tps: number | null;
}

export type Range = 'live' | '1h' | '6h' | '24h';

export const RANGES: readonly { id: Range; label: string }[] = [
  { id: 'live', label: 'Live' },
  { id: '1h', label: '1H' },
  { id: '6h', label: '6H' },
  { id: '24h', label: '24H' },
];

/** Seconds each stored range covers; the TPS card's "Live" is the last 300 s of the history. */
export const RANGE_SECONDS: Record<Range, number> = { live: 300, '1h': 3600, '6h': 21600, '24h': 86400 };

export interface Series {
  values: number[];
  timestamps: number[];
  /** The time span drawn, in milliseconds. */
  span: { from: number; to: number };
}

/** The samples of `get_metrics_history`. */
export function readHistory(answer: readonly StoredSample[]): MetricsSample[] {
  return answer.map((s) => ({ ...s, cpu_percent: s.cpu_percent ?? 0 }));
}

function series(samples: readonly MetricsSample[], pick: (s: MetricsSample) => number, from: number, nowSec: number): Series {
  return {
    values: samples.map(pick),
    timestamps: samples.map((s) => s.ts_unix * 1000),
    span: { from: from * 1000, to: nowSec * 1000 },
  };
}

/** CPU or memory of a stored range: the samples from now minus the range on. */
export function rangeSeries(
  history: readonly MetricsSample[],
  range: Exclude<Range, 'live'>,
  field: 'cpu_percent' | 'memory_mb',
  nowSec: number,
): Series {
  const from = nowSec - RANGE_SECONDS[range];
  return series(
    history.filter((s) => s.ts_unix >= from),
    (s) => s[field],
    from,
    nowSec,
  );
}

/** TPS of a range ("Live" being the last 300 s): the samples that have a TPS. */
export function tpsSeries(history: readonly MetricsSample[], range: Range, nowSec: number): Series {
  const from = nowSec - RANGE_SECONDS[range];
  return series(
    history.filter((s) => s.tps !== null && s.ts_unix >= from),
    (s) => s.tps as number,
    from,
    nowSec,
  );
}

/** The Vorel flags suit the Paper family only. */
export const presetAvailable = (platform: string | null): boolean => platform !== null && /paper|purpur|spigot|bukkit/i.test(platform);

/** Container mode is not offered for Forge and NeoForge servers. */
export const forgeFamily = (platform: string | null): boolean => {
  const p = platform?.toLowerCase();
  return p === 'forge' || p === 'neoforge';
};

export interface TuningRow {
  key: string;
  label: string;
  min: number;
  max: number;
  hint: string;
}

export const TUNING: readonly TuningRow[] = [
  {
    key: 'view-distance',
    label: 'View Distance',
    min: 3,
    max: 32,
    hint: 'Chunks sent to each client. Lower = less CPU/network per player.',
  },
  {
    key: 'simulation-distance',
    label: 'Simulation Distance',
    min: 3,
    max: 32,
    hint: 'Chunks kept ticking (mobs, crops, redstone) around each player. Usually the bigger perf lever of the two.',
  },
  {
    key: 'max-tick-time',
    label: 'Max Tick Time (ms)',
    min: 10000,
    max: 120000,
    hint: "How long a tick can run before the server force-kills itself as 'hung'. Raise it to stop watchdog crashes on heavy tick spikes.",
  },
];

/** A tuning row's value: the number in the file, or the row's minimum for an empty, zero or non-numeric value. */
export function tuningValue(value: string, min: number): number {
  const n = Number(value);
  return value.trim() === '' || !Number.isFinite(n) || n === 0 ? min : n;
}
