// The command palette's places and its ranking.
import { navItems } from '../navigation/navigation';

/** Where a keyword that names a control or a tab leads (Max RAM under Performance, Account's Security tab). */
export interface PaletteTarget {
  /** What it is, as the result says it beside its label ("Max RAM", "Security tab"). */
  where: string;
  /**
   * The route, with `tab=` for a tab and `place=` for a control: the view marks the control (or the
   * box around it) with `data-place`, and the palette brings it in sight and gives it the focus.
   */
  to: string;
}

export interface PaletteEntry {
  id: string;
  label: string;
  /** The route, as above. */
  to: string;
  keywords?: readonly string[];
  /** The keywords that name a control or a tab, and where each leads. */
  leads?: Readonly<Record<string, PaletteTarget>>;
}

/** One result: its entry's label, where opening it leads, and what that is when not the entry's place. */
export interface PaletteResult {
  id: string;
  label: string;
  to: string;
  where?: string;
}

const SERVER = '/server?tab=';
const autoDebugger = { where: 'Auto Debugger', to: `${SERVER}diagnostics&place=auto-debugger` };
const operators = { where: 'Whitelist & Bans › Operators', to: '/players?tab=lists&place=operators' };
const motd = { where: 'MOTD', to: '/world?tab=appearance&place=motd' };
const theme = { where: 'Theme', to: '/account?tab=account&place=theme' };

/** The sidebar's seven places first, then the others; the order breaks ties in the ranking. */
export const paletteEntries: readonly PaletteEntry[] = [
  ...navItems.map(({ id, label, to }) => ({ id, label, to })),
  {
    id: 'console',
    label: 'Console',
    to: `${SERVER}console`,
    keywords: ['logs', 'command'],
    leads: { command: { where: 'Command', to: `${SERVER}console&place=console-command` } },
  },
  {
    id: 'automations',
    label: 'Automations',
    to: `${SERVER}automations`,
    keywords: ['schedule', 'restart', 'rules'],
    leads: {
      restart: { where: 'Scheduled Restarts', to: `${SERVER}automations&place=scheduled-restarts` },
      rules: { where: 'Create rule', to: `${SERVER}automations&place=rules` },
    },
  },
  {
    id: 'performance',
    label: 'Performance',
    to: `${SERVER}performance`,
    keywords: ['jvm', 'ram', 'docker', 'tuning'],
    leads: {
      jvm: { where: 'Presets', to: `${SERVER}performance&place=jvm-flags` },
      ram: { where: 'Max RAM', to: `${SERVER}performance&place=max-ram` },
      docker: { where: 'Container Mode', to: `${SERVER}performance&place=container-mode` },
      tuning: { where: 'World Tuning', to: `${SERVER}performance&place=world-tuning` },
    },
  },
  {
    id: 'diagnostics',
    label: 'Diagnostics',
    to: `${SERVER}diagnostics`,
    keywords: ['crash', 'auto debugger', 'log analyzer'],
    leads: {
      crash: autoDebugger,
      'auto debugger': autoDebugger,
      'log analyzer': { where: 'AI Log Analyzer', to: `${SERVER}diagnostics&place=log-analyzer` },
    },
  },
  {
    id: 'whitelist',
    label: 'Whitelist & Bans',
    to: '/players?tab=lists',
    keywords: ['ban', 'kick', 'allow'],
    // Kicking is done beside the player, on the Online tab.
    leads: { kick: { where: 'Online tab', to: '/players?tab=online' } },
  },
  {
    id: 'admins',
    label: 'Roles & Admins',
    to: '/players?tab=admins',
    keywords: ['permission', 'operator', 'op', 'audit', 'log'],
    // The game's operators are a list of the Whitelist & Bans tab.
    leads: { operator: operators, op: operators },
  },
  { id: 'permissions', label: 'Permissions', to: '/players?tab=permissions', keywords: ['luckperms', 'groups'] },
  { id: 'invites', label: 'Invites', to: '/players?tab=invites', keywords: ['share', 'link'] },
  // A tab of its own inside Mods & Plugins.
  {
    id: 'config-search',
    label: 'Config Search',
    to: '/content?tab=library&place=config-search',
    keywords: ['yaml', 'toml', 'find setting'],
  },
  {
    id: 'ai-generator',
    label: 'AI Generator',
    to: '/content?tab=ai',
    keywords: ['plugin', 'config generator', 'anthropic'],
    leads: {
      plugin: { where: 'Plugin Generator', to: '/content?tab=ai&place=plugin-generator' },
      'config generator': { where: 'Config Generator', to: '/content?tab=ai&place=config-generator' },
    },
  },
  {
    id: 'appearance',
    label: 'Appearance',
    to: '/world?tab=appearance',
    keywords: ['icon', 'motd', 'description'],
    leads: { icon: { where: 'Server Icon', to: '/world?tab=appearance&place=server-icon' }, motd, description: motd },
  },
  { id: 'files', label: 'Files', to: '/world?tab=files', keywords: ['file manager', 'edit', 'upload'] },
  { id: 'livemap', label: 'Live Map', to: '/world?tab=livemap', keywords: ['dynmap', 'bluemap'] },
  { id: 'domain', label: 'Custom Domain', to: '/networking?tab=domain', keywords: ['dns', 'srv', 'duckdns'] },
  // Cards of the Backups view, which has no tabs.
  { id: 'automated-backups', label: 'Automated Backups', to: '/backups?place=backup-schedule', keywords: ['schedule'] },
  { id: 'cloud-backups', label: 'Cloud Backups', to: '/backups?place=cloud-backup', keywords: ['r2', 'offsite'] },
  { id: 'notifications', label: 'Notifications', to: '/notifications', keywords: ['alerts'] },
  {
    id: 'settings',
    label: 'Settings',
    to: '/settings',
    keywords: ['preferences', 'api key', 'game'],
    leads: {
      'api key': { where: 'AI Provider › API Key', to: '/settings?tab=ai&place=ai-key' },
      game: { where: 'Advanced › Game', to: '/settings?tab=advanced&place=game' },
    },
  },
  // The theme is chosen in the Account tab's Appearance card.
  {
    id: 'account',
    label: 'Account',
    to: '/account?tab=account',
    keywords: ['security', '2fa', 'changelog', 'theme', 'dark', 'light'],
    leads: { security: { where: 'Security tab', to: '/account?tab=security' }, theme, dark: theme, light: theme },
  },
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
 * Where an entry found by `query` (trimmed, lower-cased) leads: its own place, unless it was found
 * by a keyword alone and the keyword that matches best (equal to the query, else starting with it,
 * else the first) names a control or a tab.
 */
function resultOf(entry: PaletteEntry, query: string, rank: number): PaletteResult {
  const own = { id: entry.id, label: entry.label, to: entry.to };
  if (rank !== 3 || !entry.keywords || !entry.leads) return own;
  const matching = entry.keywords.filter((k) => k.toLowerCase().includes(query));
  const best = matching.find((k) => k.toLowerCase() === query) ?? matching.find((k) => k.toLowerCase().startsWith(query)) ?? matching[0];
  const lead = best === undefined ? undefined : entry.leads[best];
  return lead ? { ...own, to: lead.to, where: lead.where } : own;
}

/**
 * The best eight results for a query, by rank and then by list order; every entry, in list order,
 * for an empty query, so that an opened palette shows what it offers before anything is typed.
 */
export function searchPalette(raw: string, entries: readonly PaletteEntry[] = paletteEntries): PaletteResult[] {
  const query = raw.trim().toLowerCase();
  if (query === '') return entries.map((e) => ({ id: e.id, label: e.label, to: e.to }));
  const ranked: { entry: PaletteEntry; rank: number; index: number }[] = [];
  entries.forEach((entry, index) => {
    const rank = rankEntry(entry, query);
    if (rank !== null) ranked.push({ entry, rank, index });
  });
  ranked.sort((a, b) => a.rank - b.rank || a.index - b.index);
  return ranked.slice(0, MAX_RESULTS).map((r) => resultOf(r.entry, query, r.rank));
}

/** What a place's route asks of the view: its tab, and the control it names. */
export function placeOf(to: string): { tab: string | null; place: string | null } {
  const query = new URLSearchParams(to.split('?')[1] ?? '');
  return { tab: query.get('tab'), place: query.get('place') };
}
