// What the game uses for a server.properties setting that the file leaves out: the one table every
// view that shows these settings reads, so that an absent line shows the same everywhere.
import type { PropertyEntry } from '../ipc';

export const GAME_DEFAULTS: Readonly<Record<string, string>> = {
  difficulty: 'easy',
  gamemode: 'survival',
  pvp: 'true',
  hardcore: 'false',
  'online-mode': 'true',
  'white-list': 'false',
  'max-players': '20',
  'view-distance': '10',
  'simulation-distance': '10',
  'spawn-protection': '16',
};

/** The setting's value as the file has it, else the game's default ('' when the table has none). */
export function effectiveProperty(entries: readonly PropertyEntry[], key: string): string {
  return entries.find((e) => e.key === key)?.value ?? GAME_DEFAULTS[key] ?? '';
}
