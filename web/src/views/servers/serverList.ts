// The All Servers list: the page-wide server summaries, refreshed at once and every 3 seconds
// while a view that shows it is mounted.
import { useEffect, useState } from 'react';
import { activeGame } from '../../shell/state/stores';
import { refreshAllServers, SUMMARY_REFRESH_MS } from '../../shell/state/serverSummaries';

export { allServers, loadServerSummaries, refreshAllServers, type ServerSummary } from '../../shell/state/serverSummaries';

export const REFRESH_MS = SUMMARY_REFRESH_MS;

/**
 * Keeps the list fresh while the calling view is mounted: at once, every 3 seconds, and when the
 * active game changes. Answers whether the list has been read since the view mounted.
 */
export function useAllServersRefresh(): boolean {
  const [loaded, setLoaded] = useState(false);
  useEffect(() => {
    let live = true;
    const run = () => {
      void refreshAllServers().then(() => {
        if (live) setLoaded(true);
      });
    };
    run();
    const timer = setInterval(run, REFRESH_MS);
    const stop = activeGame.subscribe(run);
    return () => {
      live = false;
      clearInterval(timer);
      stop();
    };
  }, []);
  return loaded;
}
