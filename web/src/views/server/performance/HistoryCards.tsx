// The Performance tab's history cards: CPU and memory (live, or a stored range) and TPS (stored).
import { Activity, Cpu, Gauge } from 'lucide-react';
import { useState, type ReactNode } from 'react';
import type { SystemSpecs } from '../../../ipc';
import { Panel } from '../../../ui/Panel';
import { ChartEmpty } from '../../../ui/Skeleton';
import { Sparkline } from '../../../ui/Sparkline';
import { TabBar } from '../../../ui/TabBar';
import { clockText, cpuSuffix, memorySuffix } from '../format';
import { STATS_INTERVAL_MS, STATS_SAMPLES, type LiveStats } from '../statsPoller';
import { RANGES, rangeSeries, tpsSeries, type MetricsSample, type Range, type Series } from './history';

const BUILDING = 'Building history - check back in a few minutes.';
const NO_RANGE_HISTORY = 'No history yet for this range.';
const COLLECTING = 'Collecting samples...';
export const TPS_UNAVAILABLE = "TPS isn't available for this server - only Paper/Spigot/Purpur/Forge/NeoForge expose it.";

interface Chart {
  values: readonly number[];
  timestamps: readonly number[];
  span?: Series['span'];
  capacity?: number;
  /** The footer's left text. */
  since: string;
}

function liveChart(values: readonly number[], nowMs: number): Chart {
  const n = values.length;
  return {
    values,
    capacity: STATS_SAMPLES,
    timestamps: values.map((_, i) => nowMs - (n - 1 - i) * STATS_INTERVAL_MS),
    since: `${((n - 1) * STATS_INTERVAL_MS) / 1000}s ago`,
  };
}

const storedChart = (s: Series): Chart => ({ values: s.values, timestamps: s.timestamps, span: s.span, since: clockText(s.span.from) });

function HistoryCard(props: {
  title: string;
  icon: ReactNode;
  range: Range;
  onRange: (r: Range) => void;
  chart: Chart;
  max: number | null;
  unit: string;
  empty: string;
}) {
  const { title, icon, range, onRange, chart, max, unit, empty } = props;
  return (
    <Panel
      title={title}
      icon={icon}
      className="history-card"
      aside={<TabBar tabs={RANGES} active={range} onChange={(id) => onRange(id as Range)} size="mini" label={`${title} range`} />}
    >
      {chart.values.length >= 2 ? (
        <>
          <Sparkline
            label={title}
            values={chart.values}
            timestamps={chart.timestamps}
            span={chart.span}
            capacity={chart.capacity}
            max={max}
            unit={unit}
          />
          <div className="chart-foot">
            <span>{chart.since}</span>
            <span>now</span>
          </div>
        </>
      ) : (
        <ChartEmpty>{empty}</ChartEmpty>
      )}
    </Panel>
  );
}

export function HistoryCards(props: {
  history: readonly MetricsSample[];
  live: LiveStats;
  running: boolean;
  ramMb: number | null;
  specs: SystemSpecs | null;
}) {
  const { history, live, running, ramMb, specs } = props;
  const [ranges, setRanges] = useState<Record<'cpu' | 'memory' | 'tps', Range>>({ cpu: 'live', memory: 'live', tps: 'live' });
  const setRange = (card: keyof typeof ranges) => (r: Range) => setRanges((all) => ({ ...all, [card]: r }));

  const nowMs = Date.now();
  const nowSec = Math.floor(nowMs / 1000);
  const cpuChart =
    ranges.cpu === 'live' ? liveChart(live.cpu, nowMs) : storedChart(rangeSeries(history, ranges.cpu, 'cpu_percent', nowSec));
  const memoryChart =
    ranges.memory === 'live' ? liveChart(live.memory, nowMs) : storedChart(rangeSeries(history, ranges.memory, 'memory_mb', nowSec));
  const tpsChart = storedChart(tpsSeries(history, ranges.tps, nowSec));
  const storedEmpty = running ? BUILDING : NO_RANGE_HISTORY;
  const tpsEmpty = running
    ? history.some((s) => s.tps !== null)
      ? BUILDING
      : TPS_UNAVAILABLE
    : 'No data yet. Start the server to see TPS history.';

  return (
    <>
      <HistoryCard
        title={`CPU History${cpuSuffix(specs)}`}
        icon={<Cpu size={15} aria-hidden="true" />}
        range={ranges.cpu}
        onRange={setRange('cpu')}
        chart={cpuChart}
        max={100}
        unit="%"
        empty={ranges.cpu === 'live' ? (running ? COLLECTING : 'No data yet. Start the server to see CPU history.') : storedEmpty}
      />
      <HistoryCard
        title={`Memory History${memorySuffix(specs)}`}
        icon={<Activity size={15} aria-hidden="true" />}
        range={ranges.memory}
        onRange={setRange('memory')}
        chart={memoryChart}
        max={ramMb}
        unit=" MB"
        empty={ranges.memory === 'live' ? (running ? COLLECTING : 'No data yet. Start the server to see memory history.') : storedEmpty}
      />
      <HistoryCard
        title="TPS History"
        icon={<Gauge size={15} aria-hidden="true" />}
        range={ranges.tps}
        onRange={setRange('tps')}
        chart={tpsChart}
        max={20}
        unit=" TPS"
        empty={tpsEmpty}
      />
    </>
  );
}
