// The wizard's fixed choices and the rules behind its memory and location lines.
import type { DownloadProgress, PropertyEntry, ServerRecipe } from '../../ipc';

export type WizardMode = 'platform' | 'modpack' | 'recipe';

export const MODES: readonly [WizardMode, string][] = [
  ['platform', 'New Server'],
  ['modpack', 'From Modpack'],
  ['recipe', 'From Recipe'],
];

export type PlatformKey = 'vanilla' | 'paper' | 'fabric' | 'forge' | 'neoforge';

export interface PlatformCard {
  key: PlatformKey;
  label: string;
  text: string;
}

export const PLATFORMS: readonly PlatformCard[] = [
  { key: 'vanilla', label: 'Vanilla', text: 'Exactly like singleplayer - no add-ons.' },
  { key: 'paper', label: 'Paper', text: 'Vanilla plus plugins, and runs faster.' },
  { key: 'fabric', label: 'Fabric', text: 'For mods - lightweight, modern.' },
  { key: 'forge', label: 'Forge', text: 'For mods - the classic modpack loader.' },
  { key: 'neoforge', label: 'NeoForge', text: "For mods - Forge's newer fork." },
];

export interface WorldTemplate {
  id: string;
  label: string;
  description: string;
  properties: readonly PropertyEntry[];
}

const props = (...pairs: [string, string][]): PropertyEntry[] => pairs.map(([key, value]) => ({ key, value }));

export const WORLD_TEMPLATES: readonly WorldTemplate[] = [
  { id: 'blank', label: 'Blank', description: 'Platform defaults, nothing changed.', properties: [] },
  {
    id: 'smp',
    label: 'Survival (SMP)',
    description: 'Normal difficulty, PVP on - a standard shared-world survival server.',
    properties: props(['gamemode', 'survival'], ['difficulty', 'normal'], ['pvp', 'true'], ['hardcore', 'false']),
  },
  {
    id: 'hardcore',
    label: 'Hardcore',
    description: 'Hard difficulty, hardcore mode, PVP on - one life, no respawns.',
    properties: props(['gamemode', 'survival'], ['difficulty', 'hard'], ['hardcore', 'true'], ['pvp', 'true']),
  },
  {
    id: 'creative',
    label: 'Creative Build',
    description: 'Creative mode, peaceful, PVP off - for building without interruption.',
    properties: props(['gamemode', 'creative'], ['difficulty', 'peaceful'], ['pvp', 'false'], ['hardcore', 'false']),
  },
];

export const DEFAULT_MEMORY_MB = 2048;
export const MIN_MEMORY_MB = 512;
export const MEMORY_STEP_MB = 256;

/** The memory a new server starts with: 2048 MB, or three quarters of a smaller machine. */
export function defaultMemory(totalMb: number | null): number {
  return totalMb === null ? DEFAULT_MEMORY_MB : Math.min(DEFAULT_MEMORY_MB, Math.floor(totalMb * 0.75));
}

/** The slider's top: the machine's memory, or four times the default while it is unknown. */
export function sliderMax(totalMb: number | null): number {
  return totalMb ?? DEFAULT_MEMORY_MB * 4;
}

/** The memory stored for the new server: at most the machine's, never below 512 MB. */
export function storedMemory(memoryMb: number, totalMb: number | null): number {
  const capped = totalMb === null ? memoryMb : Math.min(memoryMb, totalMb);
  return Math.max(MIN_MEMORY_MB, capped);
}

const gb = (mb: number) => (mb / 1024).toFixed(1);

export function memoryLine(memoryMb: number, totalMb: number | null): string {
  return `Using ${gb(memoryMb)} GB${totalMb === null ? '' : ` of your ${gb(totalMb)} GB`}.`;
}

export function memoryWarning(memoryMb: number, totalMb: number | null): string | null {
  if (totalMb === null || memoryMb <= totalMb) return null;
  return `This exceeds your system's total RAM (${totalMb} MB), so the server likely won't start. It will be capped to ${totalMb} MB when created.`;
}

/**
 * Where the new folder goes, as the "Files will go in:" line shows it: the parent, the separator
 * the parent itself uses, and the trimmed name; "…" stands for what is missing.
 */
export function locationLine(parent: string | null, name: string): string {
  const trimmed = name.trim() || '…';
  if (!parent) return `…${trimmed}`;
  const sep = parent.includes('\\') && !parent.includes('/') ? '\\' : '/';
  return parent.endsWith(sep) ? `${parent}${trimmed}` : `${parent}${sep}${trimmed}`;
}

export function platformLabel(platform: string): string {
  return PLATFORMS.find((p) => p.key === platform)?.label ?? platform;
}

export function recipeSummary(recipe: Pick<ServerRecipe, 'platform' | 'mc_version' | 'mods'>): string {
  return `${platformLabel(recipe.platform)} ${recipe.mc_version} - ${recipe.mods.length} mod(s)/plugin(s)`;
}

/** The line under a create button while a creation reports progress. */
export function progressLine(p: DownloadProgress): string {
  return p.indeterminate ? `${p.label}... this can take a minute` : `${p.label}: ${Math.round(p.percent)}%`;
}

/** The creation overlay's title: "Creating Server", then the last event's label and progress. */
export function overlayTitle(p: DownloadProgress | null): string {
  if (!p) return 'Creating Server';
  return p.indeterminate ? `${p.label}...` : `${p.label}: ${Math.round(p.percent)}%`;
}
