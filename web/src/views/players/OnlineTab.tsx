// The Players page's Online tab: who is on the selected server, with op, whitelist, kick and ban
// buttons, and the playtime of the last 30 days. A button's change that the server did not make
// (the lists read afterwards lack it, or a kicked player is still listed) shows the server's reply
// in a bubble laid over the rows just under that player, so that no row or button moves.
import { RefreshCw } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { addTempBan, getPlayerHistory, getSavedServerFolder, sendServerCommand, type PlayerSession } from '../../ipc';
import { announce } from '../../ui/announce';
import { BusyButton } from '../../ui/BusyButton';
import { Renamed } from '../../ui/Renamed';
import { Card } from '../../ui/Card';
import { failureAs, logFailure } from '../../platform/log';
import { playerRoster, sessionsRevision, trackListReply } from '../../shell/polling/roster';
import { useStore } from '../../ui/store';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { Avatar } from './Avatar';
import { ListAnswer } from './ListAnswer';
import { checkChange, holdsPlayer, playerNameProblem, readList, refusalText, sendChange, type ListChange } from './playerChange';
import { BAN_DURATIONS, banCommand, rosterSaid, unbanAt } from './players';
import { PlaytimeCard } from './PlaytimeCard';
import { PlayerDialog, type Dialog } from './PlayerDialog';

/** The tab's server: the saved folder, asked once when the tab opens. */
export function useSavedFolder(): string | null {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getSavedServerFolder().then((f) => {
      if (live && f) setFolder(f);
    }, logFailure('reading the saved server'));
    return () => {
      live = false;
    };
  }, []);
  return folder;
}

function useNow(periodMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), periodMs);
    return () => clearInterval(timer);
  }, [periodMs]);
  return now;
}

/** What a player's button should leave: a list holding the player or not, or (a kick) the player off the server. */
type Expected = Omit<ListChange, 'name'> | 'off the server';

/**
 * Whether the player is still on the server after a kick, as the reply of `list` tells; null when
 * that cannot be told. The reply updates the roster while the server is the selected one.
 */
async function stillOnline(folder: string, player: string): Promise<boolean | null> {
  const reply = await sendServerCommand(folder, 'list').catch(failureAs(null, 'listing the players after a kick'));
  if (reply === null || selectedServer.get() !== folder || !trackListReply(folder, reply)) return null;
  return holdsPlayer(
    [...playerRoster.get().keys()].map((name) => ({ name })),
    player,
  );
}

/**
 * Keeps the focus on a row's controls when the row goes (a kicked or banned player leaves the
 * list): it moves to the same control of the row that took the row's place, else of the row above,
 * else to `fallback`. Answers the handler the list takes for its focus events.
 */
function useFocusFollowsRows(names: readonly string[], list: React.RefObject<HTMLUListElement | null>, fallback: () => HTMLElement | null) {
  // The row and the control that last had the focus, and the row's place in the list.
  const last = useRef<{ name: string; action: string; at: number } | null>(null);
  const key = names.join('\n');
  useLayoutEffect(() => {
    const was = last.current;
    if (!was || names.includes(was.name)) return;
    last.current = null;
    const lost = document.activeElement === null || document.activeElement === document.body;
    if (!lost) return;
    const rows = list.current?.querySelectorAll<HTMLElement>('.players-row') ?? [];
    const row = rows[Math.min(was.at, rows.length - 1)];
    (row?.querySelector<HTMLElement>(`[data-action="${was.action}"]`) ?? fallback())?.focus();
    // `names` is read through `key`: a new list of the same names is no change.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  return (e: React.FocusEvent<HTMLUListElement>) => {
    const control = e.target as HTMLElement;
    const name = control.closest<HTMLElement>('.players-row')?.dataset.player;
    const action = control.dataset.action;
    if (name !== undefined && action !== undefined) last.current = { name, action, at: names.indexOf(name) };
  };
}

export function OnlineTab() {
  const folder = useSavedFolder();
  const running = useStore(serverRunning);
  const online = useStore(playerRoster);
  const revision = useStore(sessionsRevision);
  const now = useNow(1000);
  const [sessions, setSessions] = useState<readonly PlayerSession[]>([]);
  const [inFlight, setInFlight] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [rowError, setRowError] = useState<{ player: string; text: string } | null>(null);
  // The row of the player whose change did not take: the answer hangs from it.
  const answeredRow = useRef<HTMLLIElement>(null);
  const [dialog, setDialog] = useState<Dialog>(null);
  const rowsList = useRef<HTMLUListElement>(null);
  const refreshButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!folder) return;
    let live = true;
    getPlayerHistory(folder).then((list) => {
      if (live) setSessions(list);
    }, logFailure('reading the play history'));
    return () => {
      live = false;
    };
  }, [folder, revision]);

  // The operators, so that each player's row offers Op or Deop as the player is; null until read.
  const [ops, setOps] = useState<readonly { name: string }[] | null>(null);
  const readOps = (from: string) => readList.ops(from).then(setOps, logFailure('reading the operators'));

  // Who is on the server, asked of it as soon as the tab opens (the roster otherwise knows only those
  // who joined since the program began watching), and who of them is an operator.
  useEffect(() => {
    if (!folder || !running) return;
    void refresh(false);
    // Asked once per server and run, and not said: nobody pressed anything; `refresh` reads only what it is given.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder, running]);

  const run = async (player: string, command: string, expected: Expected, done: string) => {
    if (!folder || inFlight === player) return;
    const problem = playerNameProblem(player);
    setRowError(problem === null ? null : { player, text: problem });
    if (problem !== null) return;
    setInFlight(player);
    try {
      const reply = await sendChange(folder, command);
      if (expected === 'off the server') {
        if (await stillOnline(folder, player)) throw refusalText(`${player} is still online.`, reply);
      } else {
        const entries = await readList[expected.list](folder).catch(failureAs(undefined, `reading the ${expected.list} list`));
        if (expected.list === 'ops' && entries) setOps(entries);
        checkChange({ ...expected, name: player }, entries, reply);
      }
      announce(done);
    } catch (e) {
      setRowError({ player, text: String(e) });
    }
    setInFlight(null);
  };

  const refresh = async (say = true) => {
    if (!folder) return;
    setError(null);
    // The operators too, which the Op or Deop of each row follows.
    void readOps(folder);
    try {
      const reply = await sendServerCommand(folder, 'list');
      // The roster is the selected server's: a reply that comes back after another was chosen is dropped.
      if (selectedServer.get() !== folder) return;
      if (!trackListReply(folder, reply))
        setError(`Couldn't read the server's player list: ${reply.trim() || 'the server sent an empty reply.'}`);
      else if (say) announce(rosterSaid([...playerRoster.get().keys()]));
    } catch (e) {
      setError(String(e));
    }
  };

  const confirm = async (reason: string, duration: number) => {
    const open = dialog;
    setDialog(null);
    if (!open || !folder) return;
    if (open.kind === 'kick') {
      await run(open.player, `kick ${open.player}`, 'off the server', `${open.player} was kicked.`);
      return;
    }
    const why = reason.trim();
    const seconds = BAN_DURATIONS[duration].seconds;
    await run(open.player, banCommand(open.player, why), { list: 'bans', present: true }, `${open.player} was banned.`);
    // Recorded even when the ban command failed; the expiry loop pardons the player later.
    if (seconds !== null && playerNameProblem(open.player) === null)
      addTempBan(folder, open.player, unbanAt(Date.now(), seconds)).catch(logFailure('recording the temporary ban'));
  };

  const names = [...online.keys()].sort((a, b) => a.localeCompare(b));
  const onRowFocus = useFocusFollowsRows(names, rowsList, () => refreshButton.current);
  // A player's buttons wait for the change in flight.
  const action = (name: string, label: string, act: () => void, look = 'button small') => (
    <Renamed name={label}>
      <BusyButton className={look} data-action={label} aria-label={`${label} ${name}`} busy={inFlight === name} onClick={act}>
        {label}
      </BusyButton>
    </Renamed>
  );
  const op = (name: string) =>
    action(name, 'Op', () => void run(name, `op ${name}`, { list: 'ops', present: true }, `${name} is now an operator.`));
  const deop = (name: string) =>
    action(name, 'Deop', () => void run(name, `deop ${name}`, { list: 'ops', present: false }, `${name} is no longer an operator.`));
  return (
    <div className="players-tab">
      <p className="view-note">Use Refresh if the list ever looks out of sync.</p>
      {!running ? (
        <p className="view-card players-stopped">Server isn't running.</p>
      ) : (
        <Card
          title={`Online (${names.length})`}
          aside={
            <button ref={refreshButton} type="button" className="button small" onClick={() => void refresh()}>
              <RefreshCw size={14} aria-hidden="true" />
              Refresh
            </button>
          }
        >
          {error !== null && (
            <p className="text-danger players-error" role="alert">
              {error}
            </p>
          )}
          {names.length === 0 ? (
            <p className="dim players-empty">No players online.</p>
          ) : (
            <ul ref={rowsList} className="players-rows" onFocus={onRowFocus}>
              {names.map((name) => (
                <li key={name} className="players-row" data-player={name} ref={rowError?.player === name ? answeredRow : undefined}>
                  <span className="players-cell">
                    <Avatar name={name} size={28} />
                    <span className="players-name">{name}</span>
                  </span>
                  <span className="players-actions">
                    {/* Op or Deop as the player is, in one button that the focus stays on when a change
                        turns it into the other; both while the operators are still unread. */}
                    {ops !== null && holdsPlayer(ops, name) ? deop(name) : op(name)}
                    {ops === null && deop(name)}
                    {action(
                      name,
                      'Whitelist',
                      () => void run(name, `whitelist add ${name}`, { list: 'whitelist', present: true }, `${name} added to Whitelist.`),
                    )}
                    {action(name, 'Kick', () => setDialog({ kind: 'kick', player: name }))}
                    {action(name, 'Ban', () => setDialog({ kind: 'ban', player: name }), 'button small danger-outline')}
                  </span>
                  {rowError?.player === name && (
                    <ListAnswer text={rowError.text} danger near={answeredRow} onDismiss={() => setRowError(null)} />
                  )}
                </li>
              ))}
            </ul>
          )}
        </Card>
      )}
      <PlaytimeCard sessions={sessions} online={online} now={now} />
      <PlayerDialog dialog={dialog} onClose={() => setDialog(null)} onConfirm={(reason, duration) => void confirm(reason, duration)} />
    </div>
  );
}
