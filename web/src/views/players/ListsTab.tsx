// The Players page's Whitelist & Bans tab: the server's own whitelist, operator and ban files,
// changed through console commands to the running server and read again afterwards.
import { useCallback, useEffect, useState } from 'react';
import {
  readBannedPlayers,
  readOps,
  readWhitelist,
  sendServerCommand,
  type BannedPlayerEntry,
  type OpEntry,
  type PlayerListEntry,
} from '../../ipc';
import { Card } from '../../ui/Card';
import { logFailure } from '../../platform/log';
import { useAction } from '../../ui/useAction';
import { useStore } from '../../ui/store';
import { serverRunning } from '../../shell/state/stores';
import { getViewState, setViewState } from '../../shell/state/viewState';
import { useSavedFolder } from './OnlineTab';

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
    <Card className="list-card" label={title} title={`${title} (${entries.length})`}>
      <form
        className="list-add"
        onSubmit={(e) => {
          e.preventDefault();
          add();
        }}
      >
        <input
          className="input"
          placeholder="Username"
          aria-label={`${title}: username`}
          disabled={!enabled}
          value={typed}
          onChange={(e) => setTyped(e.target.value)}
        />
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
    </Card>
  );
}

export function ListsTab() {
  const folder = useSavedFolder();
  const running = useStore(serverRunning);
  const [whitelist, setWhitelist] = useState<PlayerListEntry[]>(() => cached(WHITELIST_KEY));
  const [ops, setOps] = useState<OpEntry[]>(() => cached(OPS_KEY));
  const [bans, setBans] = useState<BannedPlayerEntry[]>(() => cached(BANS_KEY));

  const reload = useCallback(async (at: string) => {
    // Each list that answers replaces its cached copy; one that cannot be read keeps the last.
    const keep =
      <T,>(key: string, set: (v: T[]) => void) =>
      (list: T[]) => {
        setViewState(key, list);
        set(list);
      };
    await Promise.all([
      readWhitelist(at).then(keep(WHITELIST_KEY, setWhitelist), logFailure('reading the whitelist')),
      readOps(at).then(keep(OPS_KEY, setOps), logFailure('reading the operators')),
      readBannedPlayers(at).then(keep(BANS_KEY, setBans), logFailure('reading the bans')),
    ]);
  }, []);

  useEffect(() => {
    if (folder) void reload(folder);
  }, [folder, reload]);

  const { busy, error, run } = useAction(async (at: string, command: string) => {
    await sendServerCommand(at, command);
    await new Promise((r) => setTimeout(r, RELOAD_DELAY_MS));
    await reload(at);
  });
  const send = async (command: string) => {
    if (folder) await run(folder, command);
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
