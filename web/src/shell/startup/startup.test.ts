import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installCore } from '../../test/core';
import { notices } from '../notices/notices';
import {
  DISPLAY_NAME_REFRESH_MS,
  MIGRATION_NOTICE,
  refreshDisplayName,
  settleActiveGame,
  showMigrationNotice,
  startDisplayNameRefresh,
} from './startup';
import { activeGame, displayName } from '../state/stores';

afterEach(() => {
  activeGame.set(null);
  displayName.set(null);
  notices.set([]);
  vi.useRealTimers();
});

it.each([
  ['a stored game is taken as it is', 'rust', 'rust', []],
  ['no stored game stores and uses minecraft', null, 'minecraft', [{ gameType: 'minecraft' }]],
])('%s', async (_name, stored, game, sets) => {
  const calls = installCore((cmd) => (cmd === 'get_active_game' ? stored : null));
  await settleActiveGame();
  expect(activeGame.get()).toBe(game);
  expect(calls.filter((c) => c.cmd === 'set_active_game').map((c) => c.args)).toEqual(sets);
});

it('uses minecraft without waiting for it to be stored, and ignores a failed store', async () => {
  const stored = deferred<null>();
  installCore((cmd) => (cmd === 'get_active_game' ? null : stored.promise));
  await settleActiveGame();
  expect(activeGame.get()).toBe('minecraft');
  stored.reject('Permission denied (os error 13)');
  await Promise.resolve();
  expect(activeGame.get()).toBe('minecraft');
});

it('leaves the game unknown and stores nothing when the question fails', async () => {
  const calls = installCore(() => {
    throw 'settings store unavailable';
  });
  await settleActiveGame();
  expect(activeGame.get()).toBeNull();
  expect(calls.map((c) => c.cmd)).toEqual(['get_active_game']);
});

it('drops an answer that comes after the root has gone', async () => {
  const answer = deferred<null>();
  const calls = installCore(() => answer.promise);
  let live = true;
  const settling = settleActiveGame(() => live);
  live = false;
  answer.resolve(null);
  await settling;
  expect(activeGame.get()).toBeNull();
  expect(calls.map((c) => c.cmd)).toEqual(['get_active_game']);
});

describe('display name', () => {
  it.each([
    ['a name', () => 'Ada', 'Ada'],
    ['none', () => null, null],
    [
      'a failure',
      () => {
        throw "Couldn't access platform secure storage";
      },
      null,
    ],
  ])('%s is stored and returned', async (_name, answer, expected) => {
    displayName.set('Earlier');
    installCore(answer);
    await expect(refreshDisplayName()).resolves.toBe(expected);
    expect(displayName.get()).toBe(expected);
  });

  it('is asked at once and again every 24 hours until the root goes', async () => {
    vi.useFakeTimers();
    let n = 0;
    const calls = installCore(() => `Name ${++n}`);
    const stop = startDisplayNameRefresh();
    await vi.advanceTimersByTimeAsync(0);
    expect(displayName.get()).toBe('Name 1');
    await vi.advanceTimersByTimeAsync(DISPLAY_NAME_REFRESH_MS - 1);
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(displayName.get()).toBe('Name 2');
    stop();
    await vi.advanceTimersByTimeAsync(DISPLAY_NAME_REFRESH_MS * 2);
    expect(calls.map((c) => c.cmd)).toEqual(['get_display_name', 'get_display_name']);
  });
});

describe('migration notice', () => {
  it('raises one sticky info notice under its key when the core says so', async () => {
    vi.useFakeTimers();
    installCore((cmd) => cmd === 'take_farlink_migration_notice');
    await showMigrationNotice();
    await showMigrationNotice();
    vi.advanceTimersByTime(60_000);
    expect(notices.get().map(({ kind, message, sticky, key }) => ({ kind, message, sticky, key }))).toEqual([
      { kind: 'info', message: MIGRATION_NOTICE, sticky: true, key: 'farlink-migration' },
    ]);
  });

  it.each([
    ['false', () => false],
    [
      'a failure',
      () => {
        throw 'no settings';
      },
    ],
  ])('shows nothing on %s', async (_name, answer) => {
    installCore(answer);
    await showMigrationNotice();
    expect(notices.get()).toEqual([]);
  });
});
