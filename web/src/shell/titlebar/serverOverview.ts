// The overview of the known servers of the active game, as the title bar's switcher offers it: the
// page-wide server summaries. Refreshed every 3 seconds while a view that shows it is mounted.
import { useEffect } from 'react';
import { allServers, refreshAllServers, SUMMARY_REFRESH_MS, type ServerSummary } from '../state/serverSummaries';

export const OVERVIEW_REFRESH_MS = SUMMARY_REFRESH_MS;

export type ServerOverview = ServerSummary;

/** One entry per known server of the active game, in the known order; replaced whole. */
export const serverOverviewStore = allServers;

/**
 * Reads the overview again and replaces the list; never fails (every failing query has a default).
 * An answer older than the one already shown is dropped.
 */
export const refreshServerOverview = refreshAllServers;

/** Refreshes the overview at once and every 3 seconds while the calling component is mounted. */
export function useServerOverviewRefresh(): void {
  useEffect(() => {
    void refreshServerOverview();
    const timer = setInterval(() => void refreshServerOverview(), OVERVIEW_REFRESH_MS);
    return () => clearInterval(timer);
  }, []);
}
