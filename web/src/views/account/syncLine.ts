import type { RelayStatus } from '../../ipc';

/** "Website sync: OK - Synced /srv/a. (14:03:22)", the time of day in the page's local format. */
export function syncLine(status: RelayStatus): string {
  const at = new Date(status.at_unix * 1000).toLocaleTimeString();
  return `Website sync: ${status.ok ? 'OK' : 'Failed'} - ${status.message} (${at})`;
}

/** What the code input keeps of what was typed: the digits, at most six. */
export function codeDigits(typed: string): string {
  return typed.replace(/\D/g, '').slice(0, 6);
}
