// The Status card's uptime: how long the server's own process has run, as the core knows it.
import { useEffect, useState } from 'react';
import { getServerStartedAt } from '../../../ipc';
import { FailureLog, logFailure } from '../../../platform/log';

const TIMER_MS = 2000;

/**
 * Milliseconds since the server's own process began, as the core knows it, ticking every 2 s; null
 * while it does not run. The start is asked at every tick, so a restart between two looks shows.
 * When the core cannot tell, the uptime counts from the moment the server was seen running.
 */
export function useUptime(folder: string, running: boolean): number | null {
  const [startedAt, setStartedAt] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setStartedAt(null);
    if (!running) return;
    let live = true;
    const seen = Date.now();
    const failures = new FailureLog();
    const ask = () => {
      getServerStartedAt(folder).then(
        (at) => {
          failures.worked('start');
          if (!live) return;
          setStartedAt(at ?? seen);
          setNow(Date.now());
        },
        (e) => {
          failures.failed('start', e, logFailure('reading when the server started'));
          if (!live) return;
          setStartedAt((known) => known ?? seen);
          setNow(Date.now());
        },
      );
    };
    ask();
    const timer = setInterval(ask, TIMER_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [folder, running]);
  return startedAt === null ? null : Math.max(0, now - startedAt);
}
