import { afterEach, describe, expect, it } from 'vitest';
import { activeGame, type GameType } from '../../shell/state/stores';
import { deferred, installCore } from '../../test/core';
import { installRegistry } from './registry.fixture';
import { allServers, loadServerSummaries, refreshAllServers } from './serverList';

afterEach(() => {
  activeGame.set(null);
  allServers.set([]);
});

describe('loadServerSummaries', () => {
  const folders = ['/srv/Alpha', '/srv/Rusty/', '/srv/Broken', '/srv/Mystery'];
  // A server whose game cannot be read is never shown; one whose details cannot be read is.
  const install = () =>
    installRegistry(folders, {
      games: { '/srv/Rusty/': 'rust' },
      info: { '/srv/Alpha': { platform: 'Fabric', version: null } },
      fail: { 'get_game_type:/srv/Broken': 'Failed to read config', 'get_server_info:/srv/Mystery': 'No such file' },
    });

  const stopped = {
    running: false,
    cpuPercent: 0,
    memoryMb: 0,
    ramLimitMb: 2048,
    players: 0,
    maxPlayers: 0,
    ipAddress: null,
    domainAddress: null,
  };
  it.each<[string, GameType | null, unknown[]]>([
    [
      'minecraft',
      'minecraft',
      [
        { folder: '/srv/Alpha', name: 'Alpha', platform: 'Fabric', version: null, ...stopped },
        { folder: '/srv/Mystery', name: 'Mystery', platform: 'unknown', version: null, ...stopped },
      ],
    ],
    ['rust', 'rust', [{ folder: '/srv/Rusty/', name: 'Rusty', platform: 'Paper', version: '1.21.4', ...stopped }]],
    ['no game known yet', null, []],
  ])('shows only the servers of the active game: %s', async (_name, game, expected) => {
    install();
    activeGame.set(game);
    expect(await loadServerSummaries()).toEqual(expected);
  });

  it('reads live figures of running servers only, and addresses from the game port', async () => {
    const { calls } = installRegistry(['/srv/Up', '/srv/Down', '/srv/NoPort'], {
      running: { '/srv/Up': true },
      stats: { '/srv/Up': { cpu_percent: 12.5, memory_mb: 900 } },
      ping: { '/srv/Up': { online: true, players: 3, max_players: 20 } },
      ram: { '/srv/Up': 4096 },
      port: { '/srv/Down': '25570', '/srv/NoPort': null },
      domain: { '/srv/Up': 'play.example.test' },
      publicIp: '203.0.113.7',
    });
    activeGame.set('minecraft');
    const [up, down, noPort] = await loadServerSummaries();
    expect(up).toMatchObject({
      running: true,
      cpuPercent: 12.5,
      memoryMb: 900,
      ramLimitMb: 4096,
      players: 3,
      maxPlayers: 20,
      ipAddress: '203.0.113.7:25565',
      domainAddress: 'play.example.test:25565',
    });
    expect(down).toMatchObject({ running: false, cpuPercent: 0, players: 0, ipAddress: '203.0.113.7:25570', domainAddress: null });
    expect(noPort).toMatchObject({ ipAddress: null, domainAddress: null });
    const live = calls.filter((c) => c.cmd === 'get_server_stats' || c.cmd === 'get_server_ping').map((c) => c.args.folder);
    expect(live).toEqual(['/srv/Up', '/srv/Up']);
  });

  it('takes the defaults for every figure that cannot be read', async () => {
    installRegistry(['/srv/Up'], {
      running: { '/srv/Up': true },
      fail: {
        get_server_stats: 'Server process not found',
        get_server_ping: 'timed out',
        get_server_ram_mb: 'bad config',
        get_server_properties: 'No such file',
      },
      publicIp: '203.0.113.7',
    });
    activeGame.set('minecraft');
    expect(await loadServerSummaries()).toEqual([
      { folder: '/srv/Up', name: 'Up', platform: 'Paper', version: '1.21.4', ...stopped, running: true, ramLimitMb: 0 },
    ]);
    installRegistry(['/srv/Up'], { fail: { is_server_running: 'poisoned lock: another task failed inside' } });
    expect((await loadServerSummaries())[0].running).toBe(false);
  });

  it('counts an unreadable list as empty', async () => {
    installRegistry(folders, { fail: { get_known_servers: 'settings unreadable' } });
    activeGame.set('minecraft');
    expect(await loadServerSummaries()).toEqual([]);
  });
});

it('keeps the newest list when an older refresh answers last', async () => {
  activeGame.set('minecraft');
  const first = deferred<string[]>();
  let asked = 0;
  installCore((cmd) => {
    if (cmd === 'get_known_servers') return ++asked === 1 ? first.promise : ['/srv/B'];
    if (cmd === 'get_game_type') return 'minecraft';
    if (cmd === 'get_server_info') return { platform: 'Vanilla', version: '1.20.1' };
    if (cmd === 'get_server_properties') return [];
    return cmd === 'is_server_running' ? false : null;
  });
  const older = refreshAllServers();
  await refreshAllServers();
  expect(allServers.get().map((s) => s.name)).toEqual(['B']);
  first.resolve(['/srv/A', '/srv/B']);
  await older;
  expect(allServers.get().map((s) => s.name)).toEqual(['B']);
});
