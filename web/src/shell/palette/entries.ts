// The command palette's places and its ranking.
import { navItems } from '../navigation/navigation';

export interface PaletteEntry {
  id: string;
  label: string;
  to: string;
  keywords?: readonly string[];
}

/** The sidebar's seven places first, then the others; the order breaks ties in the ranking. */
export const paletteEntries: readonly PaletteEntry[] = [
  ...navItems.map(({ id, label, to }) => ({ id, label, to })),
  { id: 'console', label: 'Console', to: '/server?tab=console', keywords: ['logs', 'command'] },
  { id: 'automations', label: 'Automations', to: '/server?tab=automations', keywords: ['schedule', 'restart', 'rules'] },
  { id: 'performance', label: 'Performance', to: '/server?tab=performance', keywords: ['jvm', 'ram', 'docker', 'tuning'] },
  { id: 'diagnostics', label: 'Diagnostics', to: '/server?tab=diagnostics', keywords: ['crash', 'auto debugger', 'log analyzer'] },
  { id: 'whitelist', label: 'Whitelist & Bans', to: '/players?tab=lists', keywords: ['ban', 'kick', 'allow'] },
  { id: 'admins', label: 'Roles & Admins', to: '/players?tab=admins', keywords: ['permission', 'operator', 'op', 'audit', 'log'] },
  { id: 'permissions', label: 'Permissions', to: '/players?tab=permissions', keywords: ['luckperms', 'groups'] },
  { id: 'invites', label: 'Invites', to: '/players?tab=invites', keywords: ['share', 'link'] },
  { id: 'config-search', label: 'Config Search', to: '/content?tab=search', keywords: ['yaml', 'toml', 'find setting'] },
  { id: 'ai-generator', label: 'AI Generator', to: '/content?tab=ai', keywords: ['plugin', 'config generator', 'anthropic'] },
  { id: 'appearance', label: 'Appearance', to: '/world?tab=appearance', keywords: ['icon', 'motd', 'description'] },
  { id: 'files', label: 'Files', to: '/world?tab=files', keywords: ['file manager', 'edit', 'upload'] },
  { id: 'livemap', label: 'Live Map', to: '/world?tab=livemap', keywords: ['dynmap', 'bluemap'] },
  { id: 'domain', label: 'Custom Domain', to: '/networking?tab=domain', keywords: ['dns', 'srv', 'duckdns'] },
  { id: 'automated-backups', label: 'Automated Backups', to: '/backups?tab=automated', keywords: ['schedule'] },
  { id: 'cloud-backups', label: 'Cloud Backups', to: '/backups?tab=cloud', keywords: ['r2', 'offsite'] },
  { id: 'notifications', label: 'Notifications', to: '/notifications', keywords: ['alerts'] },
  { id: 'settings', label: 'Settings', to: '/settings', keywords: ['preferences', 'api key', 'game'] },
  // The theme is chosen in the Account tab's Appearance card.
  { id: 'account', label: 'Account', to: '/account?tab=account', keywords: ['security', '2fa', 'changelog', 'theme', 'dark', 'light'] },
  { id: 'new-server', label: 'New server', to: '/wizard', keywords: ['create', 'add'] },
];

export const MAX_RESULTS = 8;

/**
 * How well an entry matches a query that is already trimmed and lower-cased: 0 the label equals
 * it, 1 the label starts with it, 2 the label contains it, 3 a keyword contains it; null no match.
 */
export function rankEntry(entry: PaletteEntry, query: string): number | null {
  const label = entry.label.toLowerCase();
  if (label === query) return 0;
  if (label.startsWith(query)) return 1;
  if (label.includes(query)) return 2;
  if (entry.keywords?.some((k) => k.toLowerCase().includes(query))) return 3;
  return null;
}

/**
 * The best eight entries for a query, by rank and then by list order; every entry, in list order,
 * for an empty query, so that an opened palette shows what it offers before anything is typed.
 */
export function searchPalette(raw: string, entries: readonly PaletteEntry[] = paletteEntries): PaletteEntry[] {
  const query = raw.trim().toLowerCase();
  if (query === '') return [...entries];
  const ranked: { entry: PaletteEntry; rank: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    const rank = rankEntry(entry, query);
    if (rank !== null) ranked.push({ entry, rank, index });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return ranked.slice(0, MAX_RESULTS).map((r) => r.entry);
}
