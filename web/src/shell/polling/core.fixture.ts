// A stand-in core for the polling loop's tests: servers that run or not, their logs (the offset
// counts lines here, not bytes, unless the server answers its log in pages), their console captures
// and stop marks, and failing commands.
import { installCore, type Call } from '../../test/core';

export interface SimServer {
  running: boolean;
  restarting: boolean;
  log: string[];
  capture: string[];
  remoteStop: boolean;
  portOpen: boolean;
  platform: string;
  /** When its process began (Unix ms), while it runs. */
  startedAt: number;
  /**
   * When set, the log is read as the core reads it: offsets count bytes, and a read answers whole
   * lines of at most this many bytes (at least one line).
   */
  pageBytes?: number;
}

const encoder = new TextEncoder();
// A line's bytes with its line feed; a log of thousands of long lines is measured at every read.
const lengths = new Map<string, number>();
function utf8Length(line: string): number {
  let n = lengths.get(line);
  if (n === undefined) {
    n = encoder.encode(line).length + 1;
    if (lengths.size > 100_000) lengths.clear();
    lengths.set(line, n);
  }
  return n;
}

/** A read of `log` from byte `offset` in pages of `pageBytes`, as the core answers it. */
function logPage(log: readonly string[], offset: number, pageBytes: number): { lines: string[]; next_offset: number } {
  const total = log.reduce((n, l) => n + utf8Length(l), 0);
  const start = offset <= total ? offset : 0;
  let at = 0;
  let i = 0;
  while (at < start) at += utf8Length(log[i++]);
  const lines: string[] = [];
  while (i < log.length && (lines.length === 0 || at + utf8Length(log[i]) - start <= pageBytes)) {
    at += utf8Length(log[i]);
    lines.push(log[i++]);
  }
  return { lines, next_offset: lines.length > 0 ? at : start };
}

export interface Sim {
  saved: string | null;
  servers: Record<string, SimServer>;
  /** Failing commands, by name or "name:folder", with their error text. */
  fail: Record<string, string>;
  /** Answers held back by a test: the command waits for the returned promise first. */
  hold?: (cmd: string, args: Record<string, unknown>) => Promise<void> | undefined;
  /** The run state's answer, taken when asked, is held back until the returned promise settles. */
  holdAnswer?: (cmd: string) => Promise<void> | undefined;
  sessions: { folder: string; name: string; joinTs: number; leaveTs: number }[];
  webhooks: string[];
}

export function server(init: Partial<SimServer> = {}): SimServer {
  return {
    running: false,
    restarting: false,
    log: [],
    capture: [],
    remoteStop: false,
    portOpen: false,
    platform: 'Paper',
    startedAt: 1,
    ...init,
  };
}

export function installSim(init: Partial<Sim> = {}): { sim: Sim; calls: Call[] } {
  const sim: Sim = { saved: null, servers: {}, fail: {}, sessions: [], webhooks: [], ...init };
  const calls = installCore(async (cmd, args) => {
    await sim.hold?.(cmd, args);
    const folder = args.folder as string;
    const failure = sim.fail[`${cmd}:${folder}`] ?? sim.fail[cmd];
    if (failure !== undefined) throw failure;
    const s = sim.servers[folder];
    switch (cmd) {
      case 'get_saved_server_folder':
        return sim.saved;
      case 'get_server_info':
        return { platform: s?.platform ?? 'Unknown', version: '1.21.4' };
      case 'get_server_run_state': {
        const state = { running: s?.running ?? false, restarting: s?.restarting ?? false };
        await sim.holdAnswer?.(cmd);
        return state;
      }
      case 'get_server_started_at':
        return s?.running ? s.startedAt : null;
      case 'consume_remote_stop': {
        const was = s?.remoteStop ?? false;
        if (s) s.remoteStop = false;
        return was;
      }
      case 'read_server_log': {
        const log = s?.log ?? [];
        const offset = args.offset as number;
        if (s?.pageBytes) return logPage(log, offset, s.pageBytes);
        return { lines: log.slice(offset > log.length ? 0 : offset), next_offset: log.length };
      }
      case 'get_console_capture':
        return [...(s?.capture ?? [])];
      case 'check_server_port_open':
        return s?.portOpen ?? false;
      case 'record_player_session':
        sim.sessions.push({ folder, name: args.name as string, joinTs: args.joinTs as number, leaveTs: args.leaveTs as number });
        return null;
      case 'send_discord_notification':
        sim.webhooks.push(args.message as string);
        return null;
      case 'report_farlink_status_now':
        return null;
      case 'scan_server_logs':
        return [];
      default:
        throw `Command ${cmd} not found`;
    }
  });
  return { sim, calls };
}

/** The commands sent, by name. */
export const names = (calls: Call[]) => calls.map((c) => c.cmd);

/** Lets the calls started without waiting settle. */
export const settle = () => new Promise((r) => setTimeout(r, 0));
