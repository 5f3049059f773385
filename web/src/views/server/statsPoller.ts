// The statistics poller: while a folder is selected and its server runs, asks `get_server_stats`
// at once and every 2 s, and keeps the latest answer and the last CPU and memory values. The first
// answer after the poller starts is dropped (a process's first CPU reading is not meaningful).
import { useEffect, useState } from 'react';
import { getServerStats } from '../../ipc';
import { logFailure } from '../../platform/log';

export const STATS_INTERVAL_MS = 2000;
export const STATS_SAMPLES = 30;

/** One answer of `get_server_stats`, a CPU share that is not a number counted as 0. */
export interface ServerStats {
  cpu_percent: number;
  memory_mb: number;
}

export interface LiveStats {
  latest: ServerStats | null;
  cpu: readonly number[];
  memory: readonly number[];
}

const EMPTY: LiveStats = { latest: null, cpu: [], memory: [] };

/** Adds one answer to the live values, keeping the last `capacity` of each list. */
export function addSample(prev: LiveStats, stats: ServerStats, capacity: number = STATS_SAMPLES): LiveStats {
  return {
    latest: stats,
    cpu: [...prev.cpu, stats.cpu_percent].slice(-capacity),
    memory: [...prev.memory, stats.memory_mb].slice(-capacity),
  };
}

export function useStatsPoller(folder: string | null, running: boolean, capacity: number = STATS_SAMPLES): LiveStats {
  const [live, setLive] = useState<LiveStats>(EMPTY);
  useEffect(() => {
    setLive(EMPTY);
    if (!folder || !running) return;
    let active = true;
    let answers = 0;
    const ask = () => {
      getServerStats(folder).then(
        (s) => {
          if (!active) return;
          answers += 1;
          if (answers === 1) return;
          setLive((prev) => addSample(prev, { cpu_percent: s.cpu_percent ?? 0, memory_mb: s.memory_mb }, capacity));
        },
        (e) => {
          logFailure('reading the statistics')(e);
          if (active) setLive((prev) => (prev.latest === null ? prev : { ...prev, latest: null }));
        },
      );
    };
    ask();
    const timer = setInterval(ask, STATS_INTERVAL_MS);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [folder, running, capacity]);
  return live;
}
