import { afterEach, describe, expect, it } from 'vitest';
import { activeGame, type GameType } from '../../shell/stores';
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

  it.each<[string, GameType | null, unknown[]]>([
    [
      'minecraft',
      'minecraft',
      [
        { folder: '/srv/Alpha', name: 'Alpha', platform: 'Fabric', version: null },
        { folder: '/srv/Mystery', name: 'Mystery', platform: 'unknown', version: null },
      ],
    ],
    ['rust', 'rust', [{ folder: '/srv/Rusty/', name: 'Rusty', platform: 'Paper', version: '1.21.4' }]],
    ['no game known yet', null, []],
  ])('shows only the servers of the active game: %s', async (_name, game, expected) => {
    install();
    activeGame.set(game);
    expect(await loadServerSummaries()).toEqual(expected);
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
    return { platform: 'Vanilla', version: '1.20.1' };
  });
  const older = refreshAllServers();
  await refreshAllServers();
  expect(allServers.get().map((s) => s.name)).toEqual(['B']);
  first.resolve(['/srv/A', '/srv/B']);
  await older;
  expect(allServers.get().map((s) => s.name)).toEqual(['B']);
});
