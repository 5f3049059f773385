// The stored metrics history of the selected folder, read when the folder changes and every minute.
import { useEffect, useState } from 'react';
import { getMetricsHistory } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { readHistory, type MetricsSample } from './history';

export const HISTORY_REFRESH_MS = 60_000;

/** The samples, oldest first; a failed read keeps the list read before. */
export function useMetricsHistory(folder: string | null): MetricsSample[] {
  const [history, setHistory] = useState<MetricsSample[]>([]);
  useEffect(() => {
    setHistory([]);
    if (!folder) return;
    let current = true;
    const load = () =>
      getMetricsHistory(folder).then((v) => current && setHistory(readHistory(v)), logFailure('reading the metrics history'));
    void load();
    const timer = setInterval(() => void load(), HISTORY_REFRESH_MS);
    return () => {
      current = false;
      clearInterval(timer);
    };
  }, [folder]);
  return history;
}
