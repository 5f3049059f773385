// The Updates view's texts and which results count as updates.

import type { PluginUpdateInfo } from '../../../ipc';

export type { PluginUpdateInfo, UpdateDigestEntry, UpdateDigestStatus } from '../../../ipc';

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
