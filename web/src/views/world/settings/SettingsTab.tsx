// The World & Files page's Settings tab: server.properties with its common settings as controls,
// every property in an advanced list, and the file's revision history.
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import { getServerProperties, setServerProperties, type PropertyEntry } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { pushNotice } from '../../../shell/notices/notices';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { getViewState, setViewState } from '../../../shell/state/viewState';
import { serverPortChanged } from '../../../shell/state/serverErrors';
import { Card } from '../../../ui/Card';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { HistoryPanel } from './HistoryPanel';
import { effectiveProperty, GAME_DEFAULTS } from '../../../ui/serverProperties';
import { addEntry, setValue, valueOf } from './properties';
import { BusyButton } from '../../../ui/BusyButton';
import './settings.css';

const CACHE = 'serverProperties.entries';
// Changes not saved yet, by server folder: leaving the tab or the page keeps them for the next visit.
const DRAFTS = 'serverProperties.drafts';

function draftOf(folder: string | null): PropertyEntry[] | undefined {
  return folder ? getViewState<ReadonlyMap<string, PropertyEntry[]>>(DRAFTS)?.get(folder) : undefined;
}

function keepDraft(folder: string, list: PropertyEntry[] | null): void {
  const next = new Map(getViewState<ReadonlyMap<string, PropertyEntry[]>>(DRAFTS));
  if (list === null) next.delete(folder);
  else next.set(folder, list);
  setViewState(DRAFTS, next);
}

const CHOICES: readonly [string, string, readonly [string, string][]][] = [
  [
    'difficulty',
    'Difficulty',
    [
      ['peaceful', 'Peaceful'],
      ['easy', 'Easy'],
      ['normal', 'Normal'],
      ['hard', 'Hard'],
    ],
  ],
  [
    'gamemode',
    'Gamemode',
    [
      ['survival', 'Survival'],
      ['creative', 'Creative'],
      ['adventure', 'Adventure'],
      ['spectator', 'Spectator'],
    ],
  ],
];
const NUMBERS: readonly [string, string][] = [
  ['max-players', 'Max players'],
  ['view-distance', 'View distance'],
  ['simulation-distance', 'Simulation distance'],
  ['spawn-protection', 'Spawn protection'],
];
const CHECKS: readonly [string, string][] = [
  ['pvp', 'PvP'],
  ['white-list', 'Whitelist'],
  ['online-mode', 'Online mode (require real accounts)'],
];

// A choice the file leaves out shows what the game then uses (the file is not changed for it).
const defaultLabel = (key: string, options: readonly [string, string][]) =>
  `${options.find(([v]) => v === GAME_DEFAULTS[key])?.[1] ?? ''} (game default)`;

export function SettingsTab() {
  const folder = useStore(selectedServer) || null;
  const running = useStore(serverRunning);
  const [entries, setEntriesState] = useState<PropertyEntry[]>(() => getViewState<PropertyEntry[]>(CACHE) ?? []);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [newKey, setNewKey] = useState('');
  const [newValue, setNewValue] = useState('');
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [drafted, setDrafted] = useState(() => draftOf(folder) !== undefined);

  const setEntries = (list: PropertyEntry[]) => {
    setEntriesState(list);
    setViewState(CACHE, list);
  };

  // A change of the user's: shown, and kept as the server's draft until it is saved or discarded.
  const edit = (list: PropertyEntry[]) => {
    setSaved(false);
    setEntries(list);
    if (folder) keepDraft(folder, list);
    setDrafted(true);
  };

  const load = (f: string) => {
    const draft = draftOf(f);
    setDrafted(draft !== undefined);
    if (draft) {
      setEntries(draft);
      return;
    }
    setLoading(true);
    getServerProperties(f)
      .then(setEntries, logFailure('reading server.properties'))
      .finally(() => setLoading(false));
  };

  useEffect(() => {
    if (folder) load(folder);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder]);

  const change = (key: string, value: string) => edit(setValue(entries, key, value));

  // The file as it is on disk again; a revert of its history does the same.
  const discard = (f: string) => {
    keepDraft(f, null);
    load(f);
  };

  const save = async () => {
    if (!folder) return;
    setSaving(true);
    setError(null);
    try {
      await setServerProperties(folder, entries);
      keepDraft(folder, null);
      setDrafted(false);
      const port = entries.find((e) => e.key === 'server-port');
      if (port) serverPortChanged(folder, port.value);
      setSaved(true);
      pushNotice('success', 'server.properties saved.', { key: 'server-properties-save' });
    } catch (e) {
      setError(String(e));
    } finally {
      setSaving(false);
    }
  };

  const add = () => {
    const next = addEntry(entries, newKey, newValue);
    if (!next) return;
    edit(next);
    setNewKey('');
    setNewValue('');
  };

  const q = search.trim().toLowerCase();
  const rows = entries.filter((e) => e.key.toLowerCase().includes(q));
  return (
    <div className="world-settings">
      {error && <p className="text-danger">{error}</p>}
      <p className="dim ws-note">Changes take effect the next time the server starts.</p>
      {running && (
        <p className="dim ws-note">
          Server is running — restart it (see the <Link to="/server">Server page</Link>) after saving.
        </p>
      )}
      {folder && <HistoryPanel folder={folder} filePath="server.properties" onReverted={() => discard(folder)} />}
      {!folder ? (
        <NoServerPlaceholder />
      ) : (
        <>
          <Card title="Common settings" label="Common settings">
            {entries.length === 0 ? (
              <p className="dim">No server.properties file yet. Start the server once to generate it.</p>
            ) : (
              <>
                <div className="ws-row">
                  {CHOICES.map(([key, label, options]) => (
                    <label key={key} className="ws-field">
                      {label}
                      <select className="input" value={valueOf(entries, key)} onChange={(e) => change(key, e.target.value)}>
                        {!options.some(([v]) => v === valueOf(entries, key)) && (
                          <option value={valueOf(entries, key)}>{valueOf(entries, key) || defaultLabel(key, options)}</option>
                        )}
                        {options.map(([v, l]) => (
                          <option key={v} value={v}>
                            {l}
                          </option>
                        ))}
                      </select>
                    </label>
                  ))}
                  {NUMBERS.map(([key, label]) => (
                    <label key={key} className="ws-field">
                      {label}
                      <input
                        className="input"
                        type="number"
                        placeholder={GAME_DEFAULTS[key]}
                        value={valueOf(entries, key)}
                        onChange={(e) => change(key, e.target.value)}
                      />
                    </label>
                  ))}
                </div>
                <div className="ws-row">
                  {CHECKS.map(([key, label]) => (
                    <label key={key} className="ws-check">
                      <input
                        type="checkbox"
                        checked={effectiveProperty(entries, key) === 'true'}
                        onChange={(e) => change(key, e.target.checked ? 'true' : 'false')}
                      />
                      {label}
                    </label>
                  ))}
                </div>
                <label className="ws-field ws-wide">
                  Server description (shown in the multiplayer list)
                  <input className="input" value={valueOf(entries, 'motd')} onChange={(e) => change('motd', e.target.value)} />
                </label>
                <div className="ws-save">
                  <BusyButton className="button primary" busy={saving} onClick={() => void save()}>
                    {saving ? 'Saving...' : 'Save'}
                  </BusyButton>
                  {saved && <span className="text-success">Saved.</span>}
                  {drafted && (
                    <span className="ws-draft" role="status">
                      Unsaved changes.{' '}
                      <button type="button" className="button small" onClick={() => discard(folder)}>
                        Discard
                      </button>
                    </span>
                  )}
                </div>
              </>
            )}
          </Card>
          <details className="view-card ws-all">
            <summary>All properties ({entries.length}) — advanced</summary>
            {entries.length > 0 && (
              <input
                className="input ws-search"
                aria-label="Search properties by key"
                placeholder="Search by key..."
                value={search}
                onChange={(e) => setSearch(e.target.value)}
              />
            )}
            {loading ? (
              <div className="ws-skeleton" aria-hidden="true">
                {[80, 60, 80, 60, 80, 60].map((w, i) => (
                  <div key={i} className="skeleton-bar" style={{ width: `${w}%` }} />
                ))}
              </div>
            ) : (
              <table className="ws-table">
                <tbody>
                  {rows.map((e, i) => (
                    <tr key={`${e.key}:${i}`}>
                      <td className="mono">{e.key}</td>
                      <td>
                        <input className="input" aria-label={e.key} value={e.value} onChange={(ev) => change(e.key, ev.target.value)} />
                      </td>
                    </tr>
                  ))}
                </tbody>
              </table>
            )}
            <div className="ws-add">
              <input
                className="input"
                aria-label="New property key"
                placeholder="key"
                value={newKey}
                onChange={(e) => setNewKey(e.target.value)}
              />
              <input
                className="input"
                aria-label="New property value"
                placeholder="value"
                value={newValue}
                onChange={(e) => setNewValue(e.target.value)}
              />
              <button type="button" className="button" disabled={newKey.trim() === ''} onClick={add}>
                Add
              </button>
            </div>
          </details>
        </>
      )}
    </div>
  );
}
