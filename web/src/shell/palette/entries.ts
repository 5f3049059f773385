// The command palette's places and its ranking.
import { navItems } from '../navigation/navigation';

/**
 * A keyword that names a control or a tab of a place (the theme's choice under Account, Max RAM
 * under Performance): a match by it opens that, and the result shows where it leads.
 */
export interface PaletteTarget {
  word: string;
  /** What the result shows: the place, then the control or tab ("Account › Theme"). */
  label: string;
  to: string;
}

export interface PaletteEntry {
  id: string;
  label: string;
  /**
   * The route, with `tab=` for a tab and `place=` for a control: the view marks the control (or the
   * box around it) with `data-place`, and the palette brings it in sight and gives it the focus.
   */
  to: string;
  keywords?: readonly (string | PaletteTarget)[];
}

/** One result: an entry, where it leads for the query, and the text it shows. */
export interface PaletteResult {
  id: string;
  label: string;
  to: string;
}

const SERVER = '/server?tab=';
const to = (label: string, path: string) => (word: string) => ({ word, label, to: path });
const operators = to('Whitelist & Bans › Operators', '/players?tab=lists&place=operators');
const motd = to('Appearance › MOTD', '/world?tab=appearance&place=motd');
const theme = to('Account › Theme', '/account?tab=account&place=theme');

/** The sidebar's seven places first, then the others; the order breaks ties in the ranking. */
export const paletteEntries: readonly PaletteEntry[] = [
  ...navItems.map(({ id, label, to }) => ({ id, label, to })),
  {
    id: 'console',
    label: 'Console',
    to: `${SERVER}console`,
    keywords: ['logs', to('Console › Command', `${SERVER}console&place=console-command`)('command')],
  },
  {
    id: 'automations',
    label: 'Automations',
    to: `${SERVER}automations`,
    keywords: [
      'schedule',
      to('Automations › Scheduled Restarts', `${SERVER}automations&place=scheduled-restarts`)('restart'),
      to('Automations › Create rule', `${SERVER}automations&place=rules`)('rules'),
    ],
  },
  {
    id: 'performance',
    label: 'Performance',
    to: `${SERVER}performance`,
    keywords: [
      to('Performance › Presets', `${SERVER}performance&place=jvm-flags`)('jvm'),
      to('Performance › Max RAM', `${SERVER}performance&place=max-ram`)('ram'),
      to('Performance › Container Mode', `${SERVER}performance&place=container-mode`)('docker'),
      to('Performance › World Tuning', `${SERVER}performance&place=world-tuning`)('tuning'),
    ],
  },
  {
    id: 'diagnostics',
    label: 'Diagnostics',
    to: `${SERVER}diagnostics`,
    keywords: [
      to('Diagnostics › Auto Debugger', `${SERVER}diagnostics&place=auto-debugger`)('crash'),
      to('Diagnostics › Auto Debugger', `${SERVER}diagnostics&place=auto-debugger`)('auto debugger'),
      to('Diagnostics › AI Log Analyzer', `${SERVER}diagnostics&place=log-analyzer`)('log analyzer'),
    ],
  },
  {
    id: 'whitelist',
    label: 'Whitelist & Bans',
    to: '/players?tab=lists',
    keywords: [
      to('Whitelist & Bans › Banned Players', '/players?tab=lists&place=banned-players')('ban'),
      // Kicking is done beside the player, on the Online tab.
      to('Players › Online', '/players?tab=online')('kick'),
      'allow',
    ],
  },
  { id: 'admins', label: 'Roles & Admins', to: '/players?tab=admins', keywords: ['permission', operators('operator'), operators('op')] },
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
    keywords: [
      to('AI Generator › Plugin Generator', '/content?tab=ai&place=plugin-generator')('plugin'),
      to('AI Generator › Config Generator', '/content?tab=ai&place=config-generator')('config generator'),
      'anthropic',
    ],
  },
  {
    id: 'appearance',
    label: 'Appearance',
    to: '/world?tab=appearance',
    keywords: [to('Appearance › Server Icon', '/world?tab=appearance&place=server-icon')('icon'), motd('motd'), motd('description')],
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
    keywords: [
      'preferences',
      to('Settings › AI Provider › API Key', '/settings?tab=ai&place=ai-key')('api key'),
      to('Settings › Advanced › Game', '/settings?tab=advanced&place=game')('game'),
    ],
  },
  // The theme is chosen in the Account tab's Appearance card.
  {
    id: 'account',
    label: 'Account',
    to: '/account?tab=account',
    keywords: [to('Account › Security', '/account?tab=security')('security'), '2fa', theme('theme'), theme('dark'), theme('light')],
  },
  { id: 'new-server', label: 'New server', to: '/wizard', keywords: ['create', 'add'] },
];

export const MAX_RESULTS = 8;

const wordOf = (k: string | PaletteTarget) => (typeof k === 'string' ? k : k.word).toLowerCase();

/**
 * How well an entry matches a query that is already trimmed and lower-cased: 0 the label equals
 * it, 1 the label starts with it, 2 the label contains it, 3 a keyword contains it; null no match.
 */
export function rankEntry(entry: PaletteEntry, query: string): number | null {
  const label = entry.label.toLowerCase();
  if (label === query) return 0;
  if (label.startsWith(query)) return 1;
  if (label.includes(query)) return 2;
  if (entry.keywords?.some((k) => wordOf(k).includes(query))) return 3;
  return null;
}

/**
 * Where an entry found by `query` (trimmed, lower-cased) leads: the entry's place, unless the
 * keyword that matches best (equal, then starting with the query, then the first) names a control
 * or a tab of its own and the label matched only by holding the query, or not at all.
 */
function resultOf(entry: PaletteEntry, query: string, rank: number): PaletteResult {
  const own = { id: entry.id, label: entry.label, to: entry.to };
  if (rank < 2 || !entry.keywords) return own;
  const matching = entry.keywords.filter((k) => wordOf(k).includes(query));
  const exact = matching.find((k) => wordOf(k) === query);
  // A keyword typed whole says more than a label that merely holds it ("ban" in "Whitelist & Bans").
  const best = rank === 2 ? exact : (exact ?? matching.find((k) => wordOf(k).startsWith(query)) ?? matching[0]);
  return best === undefined || typeof best === 'string' ? own : { id: entry.id, label: best.label, to: best.to };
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
