// A stand-in core for the Players page tests: one server with its three list files, its play
// history and LuckPerms; console commands change the lists as the game server would.
import { installCore, type Call } from '../../test/core';

export interface PlayersSim {
  saved: string | null;
  whitelist: { uuid: string; name: string }[];
  ops: { uuid: string; name: string; level: number; bypassesPlayerLimit: boolean }[];
  bans: { uuid: string; name: string; created: string; source: string; expires: string; reason: string }[];
  sessions: { name: string; join_ts: number; leave_ts: number }[];
  game: 'minecraft' | 'rust';
  luckperms: unknown;
  /** Failing commands by name, or "send_server_command:<command>", with their error text. */
  fail: Record<string, string>;
  tempBans: { folder: string; player: string; unbanAtUnix: number }[];
  /** Who is on the server, as its `list` command answers. */
  online: string[];
  sessionsRecorded: { name: string; joinTs: number; leaveTs: number }[];
  /** Commands the server refuses, with its reply: the lists stay as they are. */
  refuse: Record<string, string>;
  /** The reply to `list`; by default the game's, naming `online`. */
  listReply?: string;
  /** Answers held back by a test: the command waits for the returned promise first. */
  hold?: (cmd: string, args: Record<string, unknown>) => Promise<void> | undefined;
}

const uuid = (name: string) => `uuid-${name.toLowerCase()}`;

export function installPlayers(init: Partial<PlayersSim> = {}): { sim: PlayersSim; calls: Call[] } {
  const sim: PlayersSim = {
    saved: '/srv/alpha',
    whitelist: [],
    ops: [],
    bans: [],
    sessions: [],
    game: 'minecraft',
    luckperms: null,
    fail: {},
    tempBans: [],
    online: [],
    sessionsRecorded: [],
    refuse: {},
    ...init,
  };
  const calls = installCore(async (cmd, args) => {
    await sim.hold?.(cmd, args);
    const failure = sim.fail[cmd] ?? (cmd === 'send_server_command' ? sim.fail[`${cmd}:${args.command as string}`] : undefined);
    if (failure !== undefined) throw failure;
    switch (cmd) {
      case 'get_saved_server_folder':
        return sim.saved;
      case 'read_whitelist':
        return sim.whitelist;
      case 'read_ops':
        return sim.ops;
      case 'read_banned_players':
        return sim.bans;
      case 'get_player_history':
        return sim.sessions;
      case 'get_game_type':
        return sim.game;
      case 'get_luckperms_info':
        return sim.luckperms;
      case 'record_player_session':
        sim.sessionsRecorded.push({ name: args.name as string, joinTs: args.joinTs as number, leaveTs: args.leaveTs as number });
        return null;
      case 'add_temp_ban':
        sim.tempBans.push({ folder: args.folder as string, player: args.player as string, unbanAtUnix: args.unbanAtUnix as number });
        return null;
      case 'send_server_command': {
        const refused = sim.refuse[args.command as string];
        if (refused !== undefined) return refused;
        const [verb, ...rest] = (args.command as string).split(' ');
        const name = verb === 'whitelist' ? rest[1] : rest[0];
        if (verb === 'whitelist' && rest[0] === 'add') sim.whitelist = [...sim.whitelist, { uuid: uuid(name), name }];
        if (verb === 'whitelist' && rest[0] === 'remove') sim.whitelist = sim.whitelist.filter((e) => e.name !== name);
        if (verb === 'op') sim.ops = [...sim.ops, { uuid: uuid(name), name, level: 4, bypassesPlayerLimit: false }];
        if (verb === 'deop') sim.ops = sim.ops.filter((e) => e.name !== name);
        if (verb === 'ban')
          sim.bans = [
            ...sim.bans,
            { uuid: uuid(name), name, created: '', source: 'Rcon', expires: 'forever', reason: rest.slice(1).join(' ') },
          ];
        if (verb === 'pardon') sim.bans = sim.bans.filter((e) => e.name !== name);
        if (verb === 'kick' || verb === 'ban') sim.online = sim.online.filter((n) => n !== name);
        // The game's reply over RCON, which never reaches its log.
        if (verb === 'list')
          return sim.listReply ?? `There are ${sim.online.length} of a max of 20 players online: ${sim.online.join(', ')}`;
        return '';
      }
      default:
        throw `Command ${cmd} not found`;
    }
  });
  return { sim, calls };
}

/** The console commands sent, in order. */
export const commands = (calls: Call[]) => calls.filter((c) => c.cmd === 'send_server_command').map((c) => c.args.command);
