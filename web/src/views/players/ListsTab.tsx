// The Players page's Whitelist & Bans tab: the server's own whitelist, operator and ban files,
// changed through console commands to the running server and read again afterwards. A change the
// lists read afterwards do not hold shows the server's reply in its card, and the typed name stays.
import { useCallback, useEffect, useRef, useState } from 'react';
import { readBannedPlayers, readOps, readWhitelist, type BannedPlayerEntry, type OpEntry, type PlayerListEntry } from '../../ipc';
import { Card } from '../../ui/Card';
import { announce } from '../../ui/announce';
import { BusyButton, useFocusHandOff } from '../../ui/BusyButton';
import { failureAs } from '../../platform/log';
import { useAction } from '../../ui/useAction';
import { useStore } from '../../ui/store';
import { serverRunning } from '../../shell/state/stores';
import { getViewState, setViewState } from '../../shell/state/viewState';
import { useSavedFolder } from './OnlineTab';
import { ListAnswer } from './ListAnswer';
import { alreadyListed, checkChange, holdsPlayer, playerNameProblem, sendChange, type ListChange, type PlayerList } from './playerChange';

const WHITELIST_KEY = 'playerLists.whitelist';
const OPS_KEY = 'playerLists.ops';
const BANS_KEY = 'playerLists.bans';

const cached = <T,>(key: string): T[] => getViewState<T[]>(key) ?? [];

/** Whether an entry's name holds the search text (trimmed, any letter case). */
export function matchesName(name: string, search: string): boolean {
  return name.toLowerCase().includes(search.trim().toLowerCase());
}

/** The lists as read; a list that could not be read is absent. */
type ReadLists = Partial<Record<PlayerList, readonly PlayerListEntry[]>>;

interface ListCardProps<T extends PlayerListEntry> {
  title: string;
  list: PlayerList;
  entries: readonly T[];
  addLabel: string;
  emptyText: string;
  /** The command that adds the typed (trimmed) name. */
  addCommand: (name: string) => string;
  entryText: (entry: T) => string;
  removeLabel: string;
  removeCommand: (entry: T) => string;
  running: boolean;
  folder: string | null;
  /** Sends the command, reads the lists again and answers them. */
  change: (folder: string, command: string) => Promise<{ reply: string; lists: ReadLists }>;
  /** The name by which the palette leads to the card's field (`data-place`). */
  place?: string;
}

function ListCard<T extends PlayerListEntry>(props: ListCardProps<T>) {
  const { title, entries, addLabel, emptyText, folder, list } = props;
  const [typed, setTyped] = useState('');
  const [search, setSearch] = useState('');
  const { busy, error, setError, run } = useAction(async (at: string, command: string, expected: ListChange) => {
    const { reply, lists } = await props.change(at, command);
    checkChange(expected, lists[expected.list], reply);
  });
  // A name no command can carry, refused before anything is sent.
  const [refusal, setRefusal] = useState<string | null>(null);
  // A name the list already holds (in any letter case): said, and nothing is sent.
  const [listed, setListed] = useState<string | null>(null);
  const form = useRef<HTMLFormElement>(null);
  const field = useRef<HTMLInputElement>(null);
  const enabled = props.running && !busy;
  // While a name is sent the controls wait, but keep the focus; a removed name's button gives it to
  // the field.
  const handOff = useFocusHandOff();
  const shown = entries.filter((e) => matchesName(e.name, search));
  const send = (command: string, name: string, present: boolean) => {
    setListed(null);
    setRefusal(playerNameProblem(name));
    if (!folder || playerNameProblem(name) !== null) return Promise.resolve(false);
    return run(folder, command, { list, name, present });
  };
  const add = async () => {
    const name = typed.trim();
    if (!enabled || name === '') return;
    const holder = entries.find((e) => holdsPlayer([e], name));
    if (holder && playerNameProblem(name) === null) {
      setRefusal(null);
      setError(null);
      setListed(alreadyListed(list, holder.name));
      return;
    }
    // The name stays typed until the server has taken it.
    if (await send(props.addCommand(name), name, true)) {
      // The emptied field leaves nothing to add, so Add waits disabled: the focus it held goes to the
      // field first, for the next name (unless the user put it elsewhere meanwhile).
      const active = document.activeElement;
      if (active === null || active === document.body || (active !== field.current && form.current?.contains(active)))
        field.current?.focus();
      setTyped('');
      announce(`${name} added to ${title}.`);
    }
  };
  return (
    <Card className="list-card" label={title} title={`${title} (${entries.length})`}>
      <form
        ref={form}
        className="list-add"
        onSubmit={(e) => {
          e.preventDefault();
          void add();
        }}
      >
        <input
          ref={field}
          className="input"
          placeholder="Username"
          aria-label={`${title}: username`}
          data-place={props.place}
          disabled={!props.running}
          readOnly={busy}
          aria-disabled={busy || undefined}
          value={typed}
          onChange={(e) => {
            setTyped(e.target.value);
            setRefusal(null);
            setListed(null);
          }}
        />
        <BusyButton type="submit" className="button" busy={busy} disabled={!props.running || typed.trim() === ''}>
          {addLabel}
        </BusyButton>
        {(refusal ?? error ?? listed) !== null && (
          <ListAnswer
            text={(refusal ?? error ?? listed)!}
            danger={listed === null}
            near={form}
            onDismiss={() => {
              setRefusal(null);
              setError(null);
              setListed(null);
            }}
          />
        )}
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
              <BusyButton
                className="button small"
                busy={busy}
                disabled={!props.running}
                onClick={() => {
                  handOff(() => field.current);
                  void send(props.removeCommand(entry), entry.name, false).then(
                    (done) => done && announce(`${entry.name} removed from ${title}.`),
                  );
                }}
              >
                {props.removeLabel}
              </BusyButton>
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

  const reload = useCallback(async (at: string): Promise<ReadLists> => {
    // Each list that answers replaces its cached copy; one that cannot be read keeps the last.
    const keep =
      <T,>(key: string, set: (v: T[]) => void) =>
      (list: T[]) => {
        setViewState(key, list);
        set(list);
        return list;
      };
    const [whitelist, ops, bans] = await Promise.all([
      readWhitelist(at).then(keep(WHITELIST_KEY, setWhitelist), failureAs(undefined, 'reading the whitelist')),
      readOps(at).then(keep(OPS_KEY, setOps), failureAs(undefined, 'reading the operators')),
      readBannedPlayers(at).then(keep(BANS_KEY, setBans), failureAs(undefined, 'reading the bans')),
    ]);
    return { whitelist, ops, bans };
  }, []);

  useEffect(() => {
    if (folder) void reload(folder);
  }, [folder, reload]);

  const change = async (at: string, command: string) => {
    const reply = await sendChange(at, command);
    return { reply, lists: await reload(at) };
  };

  const common = { running, folder, change };
  return (
    <div className="players-tab">
      {!running && (
        <p className="view-note">Server isn't running. Start it to add or remove entries. Existing entries are still shown below.</p>
      )}
      <div className="lists-grid">
        <ListCard
          title="Whitelist"
          list="whitelist"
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
          list="ops"
          place="operators"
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
          list="bans"
          place="banned-players"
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
