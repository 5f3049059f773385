// What the Marketplace knows of Modrinth: the content types and the pure rules of the browser
// (support test, filters, tags, sorting, short numbers).

import type { DependencyProject, ModpackVersionSummary, ModrinthHit, VersionSummary } from '../../../ipc';

export type { DependencyProject, ModpackVersionSummary, ModrinthHit, ProjectDetails, VersionSummary } from '../../../ipc';

export type ContentType = 'mod' | 'plugin' | 'resourcepack' | 'datapack';

export interface ContentTypeInfo {
  type: ContentType;
  label: string;
  folder: string;
  description: string;
}

export const CONTENT_TYPES: readonly ContentTypeInfo[] = [
  { type: 'mod', label: 'Mods', folder: 'mods', description: "Manage the .jar mods in this server's mods/ folder (Fabric/Forge servers)." },
  {
    type: 'plugin',
    label: 'Plugins',
    folder: 'plugins',
    description: "Manage the .jar plugins in this server's plugins/ folder (Paper/Spigot/Purpur servers).",
  },
  {
    type: 'resourcepack',
    label: 'Resource Packs',
    folder: 'resourcepacks',
    description:
      'Store resource pack files here for this server (e.g. to host and reference via server.properties resource-pack settings).',
  },
  {
    type: 'datapack',
    label: 'Data Packs',
    folder: 'world/datapacks',
    description: "Manage data packs in this server's world/datapacks/ folder.",
  },
];

export const contentTypeInfo = (type: ContentType): ContentTypeInfo => CONTENT_TYPES.find((c) => c.type === type)!;

export const LOADER_CATEGORIES = ['fabric', 'forge', 'neoforge', 'quilt', 'paper', 'spigot', 'purpur'] as const;

export const SEARCH_SORTS = [
  { id: 'relevance', label: 'Relevance' },
  { id: 'downloads', label: 'Downloads' },
  { id: 'newest', label: 'Newest' },
] as const;
export type SearchSort = (typeof SEARCH_SORTS)[number]['id'];

export const VERSION_SORTS = [
  { id: 'downloads_high', label: 'Downloads (high → low)' },
  { id: 'downloads_low', label: 'Downloads (low → high)' },
  { id: 'date_newest', label: 'Newest first' },
  { id: 'date_oldest', label: 'Oldest first' },
] as const;
export type VersionSort = (typeof VERSION_SORTS)[number]['id'];

const FAMILIES: Record<'mod' | 'plugin', readonly string[]> = {
  mod: ['Fabric', 'Forge', 'NeoForge'],
  plugin: ['Paper', 'Spigot', 'Purpur'],
};

/** Whether a server of this platform can take the content type. */
export function supportsType(platform: string | null, type: ContentType): boolean {
  if (!platform || platform.includes('undetected')) return false;
  if (type === 'mod' || type === 'plugin') return FAMILIES[type].some((f) => platform.includes(f));
  return true;
}

/** The line shown instead of the browser when the platform cannot take the type. */
export function unsupportedText(type: ContentType): string {
  if (type === 'mod') return "This server's platform doesn't support mods - that requires Fabric, Forge, or NeoForge.";
  if (type === 'plugin') return "This server's platform doesn't support plugins - that requires Paper, Spigot, or Purpur.";
  return "Couldn't determine this server's platform.";
}

export function filterLine(platform: string | null, version: string | null): string | null {
  if (platform && version) return `Automatically filtering for ${platform} ${version}.`;
  if (version) return `Automatically filtering for ${version}.`;
  return null;
}

/** Hits a server can run: those whose server side is not "unsupported". */
export const serverHits = (hits: readonly ModrinthHit[]): ModrinthHit[] => hits.filter((h) => h.server_side !== 'unsupported');

export const loaderTag = (hit: ModrinthHit): string | null =>
  hit.categories.find((c) => (LOADER_CATEGORIES as readonly string[]).includes(c)) ?? null;

export const plainTags = (hit: ModrinthHit): string[] =>
  hit.categories.filter((c) => !(LOADER_CATEGORIES as readonly string[]).includes(c));

/** The last four game versions, newest (last) first. */
export const versionTags = (hit: ModrinthHit): string[] => hit.versions.slice(-4).reverse();

const byText = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** The filter options of a result list: every version tag (highest first) and every plain tag. */
export function filterOptions(hits: readonly ModrinthHit[]): { versions: string[]; tags: string[] } {
  const versions = new Set<string>();
  const tags = new Set<string>();
  for (const h of hits) {
    versionTags(h).forEach((v) => versions.add(v));
    plainTags(h).forEach((t) => tags.add(t));
  }
  return { versions: [...versions].sort(byText).reverse(), tags: [...tags].sort(byText) };
}

export function applyFilters(hits: readonly ModrinthHit[], version: string | null, tag: string | null): ModrinthHit[] {
  return hits.filter((h) => (!version || h.versions.includes(version)) && (!tag || h.categories.includes(tag)));
}

export function sortVersions(versions: readonly VersionSummary[], sort: VersionSort): VersionSummary[] {
  const time = (v: VersionSummary) => Date.parse(v.date_published) || 0;
  const out = [...versions];
  switch (sort) {
    case 'downloads_high':
      return out.sort((a, b) => b.downloads - a.downloads);
    case 'downloads_low':
      return out.sort((a, b) => a.downloads - b.downloads);
    case 'date_newest':
      return out.sort((a, b) => time(b) - time(a));
    case 'date_oldest':
      return out.sort((a, b) => time(a) - time(b));
  }
}

/** 1.2M, 3.4K or the plain number. */
export function shortCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(n);
}

export function versionLabel(v: VersionSummary): string {
  return v.name || v.version_number || v.id.slice(0, 8);
}

export function gameVersionsLabel(v: { game_versions: string[] }): string {
  const first = v.game_versions.slice(0, 3).join(', ');
  return v.game_versions.length > 3 ? `${first}...` : first;
}

/** The dependency prompt's list: the first three titles, then ", ..." when there are more. */
export function dependencyNames(deps: readonly DependencyProject[]): string {
  const first = deps
    .slice(0, 3)
    .map((d) => d.title)
    .join(', ');
  return deps.length > 3 ? `${first}, ...` : first;
}

export function modpackVersionLabel(v: ModpackVersionSummary): string {
  return `${v.name} (${v.game_versions.join(', ')} - ${v.loaders.join(', ')})`;
}
