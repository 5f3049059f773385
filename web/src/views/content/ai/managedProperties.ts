// The settings of a generated server.properties that Kettleway manages itself (RCON and the game
// port). Saving a generated file keeps their current values; the user may tick each one that
// should change after all.
import type { PropertyEntry } from '../../../ipc';

export const isManagedProperty = (key: string) => key.startsWith('rcon.') || key === 'enable-rcon' || key === 'server-port';

export interface ManagedChange {
  key: string;
  from: string | null;
  to: string;
}

/** The managed settings the generated text would change, in its order. */
export function managedChanges(generated: string, current: readonly PropertyEntry[]): ManagedChange[] {
  const now = new Map(current.map((e) => [e.key, e.value]));
  const out: ManagedChange[] = [];
  for (const raw of generated.split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#') || line.startsWith('!') || line.startsWith('```')) continue;
    const eq = line.indexOf('=');
    if (eq < 0) continue;
    const key = line.slice(0, eq).trim();
    const to = line.slice(eq + 1).trim();
    if (!isManagedProperty(key) || out.some((c) => c.key === key)) continue;
    const from = now.get(key) ?? null;
    if (from !== to) out.push({ key, from, to });
  }
  return out;
}
