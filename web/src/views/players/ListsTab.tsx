// The Players page's Whitelist & Bans tab: the server's own whitelist, operator and ban files,
// changed through console commands to the running server and read again afterwards.
import { useCallback, useEffect, useState } from 'react';
import { readBannedPlayers, readOps, readWhitelist, sendServerCommand } from '../../ipc';
import { useStore } from '../../ui/store';
import { serverRunning } from '../../shell/state/stores';
import { getViewState, setViewState } from '../../shell/state/viewState';
import { useSavedFolder } from './OnlineTab';

export interface PlayerListEntry {
  uuid: string;
  name: string;
}
export interface OpEntry extends PlayerListEntry {
  level: number;
  bypassesPlayerLimit: boolean;
}
export interface BannedPlayerEntry extends PlayerListEntry {
  created: string;
  source: string;
  expires: string;
  reason: string;
}

const WHITELIST_KEY = 'playerLists.whitelist';
const OPS_KEY = 'playerLists.ops';
const BANS_KEY = 'playerLists.bans';
/** The pause before the lists are read again, so that the server has rewritten its file. */
export const RELOAD_DELAY_MS = 400;

const cached = <T,>(key: string): T[] => getViewState<T[]>(key) ?? [];

/** Whether an entry's name holds the search text (trimmed, any letter case). */
export function matchesName(name: string, search: string): boolean {
  return name.toLowerCase().includes(search.trim().toLowerCase());
}

interface ListCardProps<T extends PlayerListEntry> {
  title: string;
  entries: readonly T[];
  addLabel: string;
  emptyText: string;
  /** The command that adds the typed (trimmed) name. */
  addCommand: (name: string) => string;
  entryText: (entry: T) => string;
  removeLabel: string;
  removeCommand: (entry: T) => string;
  enabled: boolean;
  send: (command: string) => void;
}

function ListCard<T extends PlayerListEntry>(props: ListCardProps<T>) {
  const { title, entries, addLabel, emptyText, enabled, send } = props;
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  const shown = entries.filter((e) => matchesName(e.name, search));
  const add = () => {
    const name = typed.trim();
    if (!enabled || name === '') return;
    send(props.addCommand(name));
    setTyped('');
  };
  return (
    <section className="view-card list-card" aria-label={title}>
      <header className="view-card-header">
        <h2>
          {title} ({entries.length})
        </h2>
      </header>
      <form
        className="list-add"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <input className="input" placeholder="Username" aria-label={`${title}: username`} disabled={!enabled} value={typed} onChange={(e) => setTyped(e.target.value)} />
        <button type="submit" className="button" disabled={!enabled || typed.trim() === ''}>
          {addLabel}
        </button>
      </form>
      {entries.length > 0 && (
        <input
          className="input list-search"
          placeholder="Search by name..."
          aria-label={`${title}: search`}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      {entries.length === 0 ? (
        <p className="dim list-empty">{emptyText}</p>
      ) : shown.length === 0 ? (
        <p className="dim list-empty">No matches.</p>
      ) : (
        <ul className="list-entries">
          {shown.map((entry) => (
            <li key={`${entry.uuid}:${entry.name}`} className="list-entry">
              <span className="list-entry-text">{props.entryText(entry)}</span>
              <button type="button" className="button small" disabled={!enabled} onClick={() => send(props.removeCommand(entry))}>
                {props.removeLabel}
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function ListsTab() {
  const folder = useSavedFolder();
  const running = useStore(serverRunning);
  const [whitelist, setWhitelist] = useState<PlayerListEntry[]>(() => cached(WHITELIST_KEY));
  const [ops, setOps] = useState<OpEntry[]>(() => cached(OPS_KEY));
  const [bans, setBans] = useState<BannedPlayerEntry[]>(() => cached(BANS_KEY));
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = useCallback(async (at: string) => {
    // Each list that answers replaces its cached copy; one that cannot be read keeps the last.
    const keep = <T,>(key: string, set: (v: T[]) => void) => (list: unknown) => {
      if (!Array.isArray(list)) return;
      setViewState(key, list);
      set(list as T[]);
    };
    await Promise.all([
      readWhitelist(at).then(keep(WHITELIST_KEY, setWhitelist), () => {}),
      readOps(at).then(keep(OPS_KEY, setOps), () => {}),
      readBannedPlayers(at).then(keep(BANS_KEY, setBans), () => {}),
    ]);
  }, []);

  useEffect(() => {
    if (folder) void reload(folder);
  }, [folder, reload]);

  const send = async (command: string) => {
    if (!folder) return;
    setBusy(true);
    setError(null);
    try {
      await sendServerCommand(folder, command);
      await new Promise((r) => setTimeout(r, RELOAD_DELAY_MS));
      await reload(folder);
    } catch (e) {
      setError(String(e));
    }
    setBusy(false);
  };

  const enabled = running && !busy;
  const common = { enabled, send: (c: string) => void send(c) };
  return (
    <div className="players-tab">
      {!running && (
        <p className="view-note">Server isn't running. Start it to add or remove entries. Existing entries are still shown below.</p>
      )}
      {error !== null && (
        <p className="text-danger players-error" role="alert">
          {error}
        </p>
      )}
      <div className="lists-grid">
        <ListCard
          title="Whitelist"
          entries={whitelist}
          addLabel="Add"
          emptyText="No whitelisted players."
          addCommand={(n) => `whitelist add ${n}`}
          entryText={(e) => e.name}
          removeLabel="Remove"
          removeCommand={(e) => `whitelist remove ${e.name}`}
          {...common}
        />
        <ListCard
          title="Operators"
          entries={ops}
          addLabel="Op"
          emptyText="No operators."
          addCommand={(n) => `op ${n}`}
          entryText={(e) => `${e.name} (level ${e.level})`}
          removeLabel="Deop"
          removeCommand={(e) => `deop ${e.name}`}
          {...common}
        />
        <ListCard
          title="Banned Players"
          entries={bans}
          addLabel="Ban"
          emptyText="No banned players."
          addCommand={(n) => `ban ${n}`}
          entryText={(e) => `${e.name}: ${e.reason ? e.reason : 'no reason given'}`}
          removeLabel="Unban"
          removeCommand={(e) => `pardon ${e.name}`}
          {...common}
        />
      </div>
    </div>
  );
}
