// The Overview's "Quick Settings" card: the four server.properties settings most often changed,
// each saved as soon as it is chosen.
import { useEffect, useRef, useState } from 'react';
import { getServerProperties, setServerProperties } from '../../../ipc';
import { Panel } from '../../../ui/Panel';
import { withProperty } from '../properties';
import type { QuickSettings } from './useServerOverview';

const MESSAGE_MS = 3000;
const SAVED_MESSAGE = 'Saved - takes effect the next time the server starts.';

const DIFFICULTIES = [
  ['peaceful', 'Peaceful'],
  ['easy', 'Easy'],
  ['normal', 'Normal'],
  ['hard', 'Hard'],
] as const;
const GAMEMODES = [
  ['survival', 'Survival'],
  ['creative', 'Creative'],
  ['adventure', 'Adventure'],
  ['spectator', 'Spectator'],
] as const;

export function QuickSettingsCard(props: {
  folder: string;
  quick: QuickSettings;
  setQuick: (update: (q: QuickSettings) => QuickSettings) => void;
}) {
  const { folder, quick, setQuick } = props;
  const [message, setMessage] = useState<string | null>(null);
  const messageTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const saves = useRef<Promise<void>>(Promise.resolve());

  useEffect(() => () => clearTimeout(messageTimer.current), []);

  // Each save reads the file and writes it whole: two saves that overlap would have the later one
  // write back the value the earlier one replaced, so they run one after the other.
  const save = (key: string, value: string, patch: Partial<QuickSettings>) => {
    setQuick((q) => ({ ...q, ...patch }));
    const write = async () => {
      clearTimeout(messageTimer.current);
      setMessage(null);
      try {
        const entries = await getServerProperties(folder);
        await setServerProperties(folder, withProperty(entries, key, value));
        setMessage(SAVED_MESSAGE);
        messageTimer.current = setTimeout(() => setMessage(null), MESSAGE_MS);
      } catch (e) {
        setMessage(String(e));
      }
    };
    saves.current = saves.current.then(write);
    return saves.current;
  };

  return (
    <Panel title="Quick Settings" className="quick-settings">
      <div className="quick-grid">
        <label className="field">
          <span className="field-label">Difficulty</span>
          <select
            className="input"
            value={quick.difficulty}
            onChange={(e) => void save('difficulty', e.target.value, { difficulty: e.target.value })}
          >
            {DIFFICULTIES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label className="field">
          <span className="field-label">Gamemode</span>
          <select
            className="input"
            value={quick.gamemode}
            onChange={(e) => void save('gamemode', e.target.value, { gamemode: e.target.value })}
          >
            {GAMEMODES.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
        </label>
        <label className="check">
          <input
            type="checkbox"
            checked={quick.pvp}
            onChange={(e) => void save('pvp', String(e.target.checked), { pvp: e.target.checked })}
          />
          PvP
        </label>
        <label className="check">
          <input
            type="checkbox"
            checked={quick.hardcore}
            onChange={(e) => void save('hardcore', String(e.target.checked), { hardcore: e.target.checked })}
          />
          Hardcore
        </label>
      </div>
      <p className={`quick-message ${message && message !== SAVED_MESSAGE ? 'text-danger' : 'dim'}`}>
        {message ?? 'Changes take effect the next time the server starts.'}
      </p>
    </Panel>
  );
}
