// The Overview's "CPU" and "Memory" cards: the live statistics of the running server as sparklines.
import { Cpu, MemoryStick } from 'lucide-react';
import { Panel, PanelValue } from '../../../ui/Panel';
import { ChartEmpty, Skeleton } from '../../../ui/Skeleton';
import { Sparkline } from '../../../ui/Sparkline';
import { cpuSuffix, gib, memorySuffix } from '../format';
import { STATS_INTERVAL_MS, STATS_SAMPLES, useStatsPoller } from '../statsPoller';
import { useSystemSpecs } from '../systemSpecs';

/** One moment per sample, 2 s apart, the last one now. */
function stamps(n: number): number[] {
  const now = Date.now();
  return Array.from({ length: n }, (_, i) => now - (n - 1 - i) * STATS_INTERVAL_MS);
}

export function LiveCharts({
  folder,
  running,
  loading,
  ramMb,
}: {
  folder: string;
  running: boolean;
  loading: boolean;
  ramMb: number | null;
}) {
  const specs = useSystemSpecs();
  const live = useStatsPoller(folder, running);
  return (
    <>
      <Panel
        title={`CPU${cpuSuffix(specs)}`}
        icon={<Cpu size={15} aria-hidden="true" />}
        className="chart-card"
        aside={<PanelValue>{live.latest ? `${live.latest.cpu_percent.toFixed(1)}%` : '-'}</PanelValue>}
      >
        <div className="chart-body">
          {loading ? (
            <Skeleton lines={3} />
          ) : live.cpu.length >= 2 ? (
            <Sparkline
              label="CPU history"
              values={live.cpu}
              max={100}
              capacity={STATS_SAMPLES}
              unit="%"
              timestamps={stamps(live.cpu.length)}
            />
          ) : (
            <ChartEmpty>{running ? 'Collecting samples…' : 'Start the server to see CPU history.'}</ChartEmpty>
          )}
        </div>
      </Panel>
      <Panel
        title={`Memory${memorySuffix(specs)}`}
        icon={<MemoryStick size={15} aria-hidden="true" />}
        className="chart-card"
        aside={<PanelValue>{live.latest && ramMb !== null ? `${gib(live.latest.memory_mb)} / ${gib(ramMb)} GB` : '-'}</PanelValue>}
      >
        <div className="chart-body">
          {loading ? (
            <Skeleton lines={3} />
          ) : live.memory.length >= 2 ? (
            <Sparkline
              label="Memory history"
              values={live.memory}
              max={ramMb}
              capacity={STATS_SAMPLES}
              unit=" MB"
              timestamps={stamps(live.memory.length)}
            />
          ) : (
            <ChartEmpty>{running ? 'Collecting samples…' : 'Start the server to see memory history.'}</ChartEmpty>
          )}
        </div>
      </Panel>
    </>
  );
}
