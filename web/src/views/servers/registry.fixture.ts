// A stand-in for the core's server registry in the view tests: the known folders, the saved
// folder, each folder's game and what detection says of it, with a failure text per command.
import type { InstallScan } from '../../ipc';
import type { GameType } from '../../shell/state/stores';
import { installCore, type Call } from '../../test/core';

export interface Registry {
  known: string[];
  saved: string;
  onDisk: Set<string>;
  games: Record<string, GameType>;
  info: Record<string, { platform: string; version: string | null }>;
  activeGame: GameType | null;
  /** Live state of the All Servers list, by folder: stopped, 2048 MB, port 25565 and no addresses unless set. */
  running: Record<string, boolean>;
  stats: Record<string, { cpu_percent: number; memory_mb: number }>;
  ping: Record<string, { online: boolean; players: number; max_players: number }>;
  ram: Record<string, number>;
  port: Record<string, string | null>;
  domain: Record<string, string>;
  publicIp: string | null;
  /** Failing commands, by name or by "name:folder", with their error text. */
  fail: Record<string, string>;
  /** What the folder picker answers (null: cancelled). */
  picked: string | null;
  /** What scanning a folder for an existing install finds. */
  scans: Record<string, InstallScan>;
  /** Whether the website may control each folder (off unless set). */
  farlink: Record<string, boolean>;
}

export function installRegistry(folders: string[], init: Partial<Registry> = {}): { reg: Registry; calls: Call[] } {
  const reg: Registry = {
    known: [...folders],
    saved: '',
    onDisk: new Set(folders),
    games: {},
    info: {},
    activeGame: 'minecraft',
    running: {},
    stats: {},
    ping: {},
    ram: {},
    port: {},
    domain: {},
    publicIp: null,
    fail: {},
    picked: null,
    scans: {},
    farlink: {},
    ...init,
  };
  const calls = installCore((cmd, args) => {
    const folder = args.folder as string;
    const failure = reg.fail[`${cmd}:${folder}`] ?? reg.fail[cmd];
    if (failure !== undefined) throw failure;
    switch (cmd) {
      case 'get_known_servers':
        return reg.known.filter((f) => reg.onDisk.has(f));
      case 'get_game_type':
        return reg.games[folder] ?? 'minecraft';
      case 'get_server_info':
        return reg.info[folder] ?? { platform: 'Paper', version: '1.21.4' };
      case 'get_saved_server_folder':
        return reg.saved && reg.onDisk.has(reg.saved) ? reg.saved : null;
      case 'set_saved_server_folder':
        reg.saved = folder;
        if (folder && !reg.known.includes(folder)) reg.known.push(folder);
        return null;
      case 'remove_known_server':
        reg.known = reg.known.filter((f) => f !== folder);
        return null;
      case 'rename_server_folder': {
        const renamed = `${folder.slice(0, folder.lastIndexOf('/'))}/${(args.newName as string).trim()}`;
        reg.onDisk.delete(folder);
        reg.onDisk.add(renamed);
        reg.known = reg.known.map((f) => (f === folder ? renamed : f));
        if (reg.saved === folder) reg.saved = renamed;
        return renamed;
      }
      case 'delete_server':
        reg.onDisk.delete(folder);
        return null;
      case 'is_server_running':
        return reg.running[folder] ?? false;
      case 'get_server_ram_mb':
        return reg.ram[folder] ?? 2048;
      case 'get_server_properties': {
        const port = folder in reg.port ? reg.port[folder] : '25565';
        return port === null ? [] : [{ key: 'server-port', value: port }];
      }
      case 'get_custom_domain':
        return reg.domain[folder] ?? null;
      case 'get_public_ip':
        if (reg.publicIp === null) throw 'Could not determine the public IP';
        return reg.publicIp;
      case 'get_server_stats':
        if (!reg.running[folder]) throw 'Server is not running';
        return reg.stats[folder] ?? { cpu_percent: 0, memory_mb: 0 };
      case 'get_server_ping':
        return reg.ping[folder] ?? { online: false, players: 0, max_players: 0 };
      case 'start_server':
        reg.running[folder] = true;
        return null;
      case 'stop_server':
        reg.running[folder] = false;
        return null;
      case 'get_active_game':
        return reg.activeGame;
      case 'plugin:dialog|open':
        return reg.picked;
      case 'scan_existing_install':
        return reg.scans[folder];
      case 'import_existing_server':
        return null;
      case 'clone_server': {
        const copy = `${args.parentFolder as string}/${args.name as string}`;
        reg.onDisk.add(copy);
        return copy;
      }
      case 'get_farlink_enabled':
        return reg.farlink[folder] ?? false;
      case 'set_farlink_enabled':
        reg.farlink[folder] = args.enabled as boolean;
        return null;
      case 'set_active_game':
        reg.activeGame = args.gameType as GameType;
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  });
  return { reg, calls };
}

/** The registry commands sent, in order, without the list refreshes. */
export function actions(calls: Call[]): [string, Record<string, unknown>][] {
  const reads = new Set([
    'get_known_servers',
    'get_game_type',
    'get_server_info',
    'get_saved_server_folder',
    'get_active_game',
    'is_server_running',
    'get_server_ram_mb',
    'get_server_properties',
    'get_custom_domain',
    'get_farlink_enabled',
    'get_public_ip',
    'get_server_stats',
    'get_server_ping',
    'get_total_system_memory_mb',
    'list_config_templates',
    'plugin:path|resolve_directory',
    'plugin:path|join',
    'plugin:event|listen',
    'get_ai_provider',
    'get_api_key',
    'get_openrouter_key',
    'get_openrouter_model',
  ]);
  return calls.filter((c) => !reads.has(c.cmd)).map((c) => [c.cmd, c.args]);
}
