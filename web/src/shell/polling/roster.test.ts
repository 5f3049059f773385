import { beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, installCore, type Call } from '../../test/core';
import {
  clearRoster,
  lineMoment,
  parseJoinLine,
  parseLeaveLine,
  playerRoster,
  sessionsRevision,
  trackListReply,
  trackRosterLine,
} from './roster';

const at = (h: number, m: number, s: number, day = 15) => new Date(2025, 5, day, h, m, s).getTime();
const NOW = at(15, 0, 0);

describe('join and leave lines', () => {
  it.each([
    // [line, join name or null, leave name or null]
    ['[10:15:00] [Server thread/INFO]: Alex joined the game', 'Alex', null],
    ['[10:15:00] [Server thread/INFO]: Alex left the game', null, 'Alex'],
    ['[10:15:00] [Server thread/INFO] [minecraft/DedicatedServer]: Steve_99 joined the game', 'Steve_99', null],
    ['[10:15:00 INFO]: Alex joined the game', 'Alex', null],
    ['[15Jun2025 10:15:00.123] [Server thread/INFO] [net.minecraft.server.MinecraftServer/]: Alex left the game', null, 'Alex'],
    // Chat can end in the same words, but its sender's name comes first.
    ['[10:15:00] [Server thread/INFO]: <Mallory> Alex joined the game', null, null],
    ['[10:15:00] [Async Chat Thread - #0/INFO]: <Mallory> hey: Alex joined the game', null, null],
    ['[10:15:00] [Server thread/INFO]: [Not Secure] <Mallory> Alex left the game', null, null],
    ['[10:15:00] [Server thread/INFO]: [Mallory] Alex joined the game', null, null],
    ['[10:15:00] [Server thread/INFO]: * Mallory joined the game', null, null],
    ['<Mallory> x: Alex joined the game', null, null],
    // Only a name of the game's form: letters, digits and underscore, 3 to 16 of them.
    ['[10:15:00] [Server thread/INFO]: Al joined the game', null, null],
    ['[10:15:00] [Server thread/INFO]: Abcdefghijklmnop joined the game', 'Abcdefghijklmnop', null],
    ['[10:15:00] [Server thread/INFO]: Abcdefghijklmnopq joined the game', null, null],
    ['[10:15:00] [Server thread/INFO]: Al@x joined the game', null, null],
    ['[10:15:00] [Server thread/INFO]: Alex joined the game.', null, null],
    ['[10:15:00] [Server thread/INFO]: Alex JOINED THE GAME', null, null],
  ])('%s', (line, joined, left) => {
    expect(parseJoinLine(line, NOW)?.name ?? null).toBe(joined);
    expect(parseLeaveLine(line)).toBe(left);
  });

  it('dates a timed join by its clock, and any other form now', () => {
    expect(parseJoinLine('[10:15:00] [Server thread/INFO]: Alex joined the game', NOW)).toEqual({ name: 'Alex', at: at(10, 15, 0) });
    expect(parseJoinLine('[10:15:00 INFO]: Alex joined the game', NOW)).toEqual({ name: 'Alex', at: NOW });
  });

  it.each([
    ['earlier today', at(15, 0, 0), '10:15:00', at(10, 15, 0)],
    ['this very second', at(10, 15, 0), '10:15:00', at(10, 15, 0)],
    ['before midnight, read after it', at(0, 0, 10, 16), '23:59:59', at(23, 59, 59, 15)],
  ])('a clock time %s', (_what, now, clock, expected) => {
    const [h, m, s] = clock.split(':');
    expect(lineMoment(h, m, s, now)).toBe(expected);
  });
});

describe('trackRosterLine', () => {
  const F = '/srv/alpha';
  let calls: Call[];
  const sessions = () => calls.filter((c) => c.cmd === 'record_player_session').map((c) => c.args);
  const roster = () => Object.fromEntries(playerRoster.get());
  const flush = () => new Promise((r) => setTimeout(r, 0));
  const join = (name: string, clock = '10:00:00') => `[${clock}] [Server thread/INFO]: ${name} joined the game`;
  const leave = (name: string, clock = '11:00:00') => `[${clock}] [Server thread/INFO]: ${name} left the game`;

  beforeEach(() => {
    playerRoster.set(new Map());
    sessionsRevision.set(0);
    calls = installCore(() => null);
  });

  it('adds joins, replaces a second join and records a session at a leave', async () => {
    trackRosterLine(F, join('Alex', '10:00:00'), false, NOW);
    trackRosterLine(F, join('Steve', '10:05:00'), false, NOW);
    trackRosterLine(F, join('Alex', '10:10:00'), false, NOW);
    expect(roster()).toEqual({ Alex: at(10, 10, 0), Steve: at(10, 5, 0) });
    trackRosterLine(F, leave('Alex'), false, NOW);
    trackRosterLine(F, leave('Nobody'), false, NOW);
    trackRosterLine(F, '[11:00:00] [Server thread/INFO]: Stopping the server', false, NOW);
    expect(roster()).toEqual({ Steve: at(10, 5, 0) });
    // The leave is stamped with the moment it is read, not the line's clock.
    expect(sessions()).toEqual([{ folder: F, name: 'Alex', joinTs: at(10, 10, 0), leaveTs: NOW }]);
    await flush();
    expect(sessionsRevision.get()).toBe(1);
  });

  it('takes a list reply as the whole roster, keeping the known join moments', async () => {
    trackRosterLine(F, join('Alex', '10:00:00'), false, NOW);
    trackRosterLine(F, join('Steve', '10:05:00'), false, NOW);
    trackRosterLine(F, '[12:00:00] [Server thread/INFO]: there are 2/20 of a max of 20 players online: Alex, Eve ,', false, NOW);
    expect(roster()).toEqual({ Alex: at(10, 0, 0), Eve: at(12, 0, 0) });
    expect(sessions()).toEqual([{ folder: F, name: 'Steve', joinTs: at(10, 5, 0), leaveTs: at(12, 0, 0) }]);

    const before = playerRoster.get();
    trackRosterLine(F, '[12:30:00] [Server thread/INFO]: There are 0 of a max of -5 players online:', false, NOW);
    expect(roster()).toEqual({});
    expect(playerRoster.get()).not.toBe(before);
    expect(sessions().map((s) => [s.name, s.leaveTs])).toEqual([
      ['Steve', at(12, 0, 0)],
      ['Alex', at(12, 30, 0)],
      ['Eve', at(12, 30, 0)],
    ]);
    await flush();
    expect(sessionsRevision.get()).toBe(3);
  });

  it.each([
    // [reply, taken as a list, the roster after it, whose sessions ended]
    ['There are 2 of a max of 20 players online: Alex, Eve', true, { Alex: at(10, 0, 0), Eve: NOW }, ['Steve']],
    ['There are 0 of a max of 20 players online:\n', true, {}, ['Alex', 'Steve']],
    ['There are 1 of a max of -5 players online: Alex', true, { Alex: at(10, 0, 0) }, ['Steve']],
    ['There are 1/-1 of a max of +99999999999 players online: Alex', true, { Alex: at(10, 0, 0) }, ['Steve']],
    ['Unknown or incomplete command, see below for error', false, { Alex: at(10, 0, 0), Steve: at(10, 5, 0) }, []],
    ['', false, { Alex: at(10, 0, 0), Steve: at(10, 5, 0) }, []],
  ])('takes the reply %j of a list sent over RCON, which has no clock', (reply, isList, online, left) => {
    trackRosterLine(F, join('Alex', '10:00:00'), false, NOW);
    trackRosterLine(F, join('Steve', '10:05:00'), false, NOW);
    expect(trackListReply(F, reply, NOW)).toBe(isList);
    expect(roster()).toEqual(online);
    expect(sessions().map((s) => [s.name, s.leaveTs])).toEqual(left.map((name) => [name, NOW]));
  });

  it('rebuilds the roster from replayed lines without recording their sessions', () => {
    trackRosterLine(F, join('Alex'), true, NOW);
    trackRosterLine(F, join('Steve'), true, NOW);
    trackRosterLine(F, leave('Alex'), true, NOW);
    trackRosterLine(F, join('Eve'), true, NOW);
    trackRosterLine(F, '[12:00:00] [Server thread/INFO]: There are 1 of a max of 20 players online: Steve', true, NOW);
    expect(roster()).toEqual({ Steve: at(10, 0, 0) });
    expect(sessions()).toEqual([]);
  });

  it('ignores a failed session record', async () => {
    const record = deferred<null>();
    installCore(() => record.promise);
    trackRosterLine(F, join('Alex'), false, NOW);
    trackRosterLine(F, leave('Alex'), false, NOW);
    record.reject('disk full');
    await flush();
    expect(sessionsRevision.get()).toBe(0);
    expect(roster()).toEqual({});
  });

  it('clearRoster tells only when there was someone', () => {
    const heard = vi.fn();
    playerRoster.subscribe(heard);
    clearRoster();
    expect(heard).not.toHaveBeenCalled();
    trackRosterLine(F, join('Alex'), false, NOW);
    clearRoster();
    expect(heard).toHaveBeenCalledTimes(2);
    expect(playerRoster.get().size).toBe(0);
  });
});
