// A change to a server's player lists is a console command, and the game answers a command it
// refuses (a name it cannot take, an unknown form) with a reply, not a failure. Whether the change
// took is told by the lists read afterwards; when they do not hold it, the reply says why.
import { readBannedPlayers, readOps, readWhitelist, sendServerCommand } from '../../ipc';

export type PlayerList = 'whitelist' | 'ops' | 'bans';

/** What a command should leave in a list: the player in it (`present`) or not. */
export interface ListChange {
  list: PlayerList;
  name: string;
  present: boolean;
}

/** The refusal of a name that a console command would not carry as one player's name. */
export const PLAYER_NAME_PROBLEM = "A player name can't be empty or hold spaces or control characters.";

/**
 * Why `name` can't go into a player command, or null: empty, or holding white space (the command
 * would split it there, and a ban would take the rest as its reason) or a control character. The
 * core holds its player names to the same rule.
 */
export function playerNameProblem(name: string): string | null {
  return name === '' || /[\s\p{Cc}]/u.test(name) ? PLAYER_NAME_PROBLEM : null;
}

/** What is said when the list already holds `name` (as the list spells it): nothing is sent. */
export function alreadyListed(list: PlayerList, name: string): string {
  if (list === 'whitelist') return `${name} is already on the whitelist.`;
  if (list === 'ops') return `${name} is already an operator.`;
  return `${name} is already banned.`;
}

/** The pause before the lists are read again, so that the server has rewritten its file. */
export const RELOAD_DELAY_MS = 400;

export const readList: Record<PlayerList, (folder: string) => Promise<readonly { name: string }[]>> = {
  whitelist: readWhitelist,
  ops: readOps,
  bans: readBannedPlayers,
};

/** Whether the entries hold the player: the game matches names in any letter case. */
export function holdsPlayer(entries: readonly { name: string }[], name: string): boolean {
  const wanted = name.toLowerCase();
  return entries.some((e) => e.name.toLowerCase() === wanted);
}

/**
 * The message for a change the server did not make (`what`: "Steve was not added."), with its
 * reply, without the colour codes.
 */
export function refusalText(what: string, reply: string): string {
  const text = reply.replace(/§./g, '').trim();
  return text === '' ? `${what} The server sent no reply.` : `${what} The server answered: ${text}`;
}

/** Sends `command` to the server in `folder`; answers its reply after the pause for the files. */
export async function sendChange(folder: string, command: string): Promise<string> {
  const reply = await sendServerCommand(folder, command);
  await new Promise((r) => setTimeout(r, RELOAD_DELAY_MS));
  return reply;
}

/** Throws the refusal when `entries` (a list read after the change; none when unreadable) lacks it. */
export function checkChange(change: ListChange, entries: readonly { name: string }[] | undefined, reply: string): void {
  if (entries === undefined || holdsPlayer(entries, change.name) === change.present) return;
  throw refusalText(`${change.name} was not ${change.present ? 'added' : 'removed'}.`, reply);
}
