import { Anvil, Box, CircleHelp, Droplet, Gem, Hammer, ScrollText, Spool, type LucideIcon } from 'lucide-react';

export type PlatformKind = 'vanilla' | 'paper' | 'purpur' | 'spigot' | 'fabric' | 'forge' | 'neoforge' | 'unknown';

const EXACT: Record<string, PlatformKind> = {
  vanilla: 'vanilla',
  paper: 'paper',
  purpur: 'purpur',
  spigot: 'spigot',
  bukkit: 'spigot',
  fabric: 'fabric',
  forge: 'forge',
  neoforge: 'neoforge',
};

// Searched in this order, so that "neoforge" is not taken for "forge".
const CONTAINED: readonly [string, PlatformKind][] = [
  ['neoforge', 'neoforge'],
  ['forge', 'forge'],
  ['fabric', 'fabric'],
  ['purpur', 'purpur'],
  ['spigot', 'spigot'],
  ['paper', 'paper'],
  ['bukkit', 'spigot'],
  ['vanilla', 'vanilla'],
];

/** Which icon a platform text gets: an exact name first, else the first known name it contains. */
export function platformKind(platform: string): PlatformKind {
  const p = platform.toLowerCase();
  if (p === '') return 'unknown';
  if (EXACT[p]) return EXACT[p];
  return CONTAINED.find(([name]) => p.includes(name))?.[1] ?? 'unknown';
}

const ICONS: Record<PlatformKind, LucideIcon> = {
  vanilla: Box,
  paper: ScrollText,
  purpur: Gem,
  spigot: Droplet,
  fabric: Spool,
  forge: Anvil,
  neoforge: Hammer,
  unknown: CircleHelp,
};

export function PlatformIcon({ platform, size = 16 }: { platform: string; size?: number }) {
  const kind = platformKind(platform);
  const Icon = ICONS[kind];
  return <Icon size={size} className={`platform-icon platform-${kind}`} aria-hidden="true" data-platform={kind} />;
}
