// The Updates view's records and texts.

export interface PluginUpdateInfo {
  filename: string;
  project_id: string | null;
  project_name: string | null;
  installed_version: string | null;
  latest_version: string | null;
  update_available: boolean;
  match_confidence: 'exact' | 'fuzzy' | 'none' | string;
  error: string | null;
}

export interface UpdateDigestEntry {
  filename: string;
  project_name: string | null;
  latest_version: string | null;
}

export interface UpdateDigestStatus {
  enabled: boolean;
  last_check_unix: number | null;
  cached_updates: UpdateDigestEntry[];
}

export const isAvailableUpdate = (r: PluginUpdateInfo) => r.update_available && r.match_confidence !== 'none';

const updates = (n: number) => `${n} update${n === 1 ? '' : 's'}`;

export function availableText(results: readonly PluginUpdateInfo[]): string {
  return `${updates(results.filter(isAvailableUpdate).length)} available`;
}

export function lastScanText(lastCheckUnix: number, cached: number): string {
  const when = new Date(lastCheckUnix * 1000).toLocaleString();
  return `Last automatic scan: ${when} - ${cached === 0 ? 'everything was up to date.' : `${updates(cached)} found.`}`;
}

/** The rows of the results card: updates and errors, in the results' order. */
export const resultRows = (results: readonly PluginUpdateInfo[]) => results.filter((r) => r.update_available || r.error);
