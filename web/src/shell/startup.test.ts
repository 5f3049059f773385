import { afterEach, expect, it } from 'vitest';
import { deferred, installCore } from '../test/core';
import { settleActiveGame } from './startup';
import { activeGame } from './stores';

afterEach(() => activeGame.set(null));

it.each([
  ['a stored game is taken as it is', 'rust', 'rust', []],
  ['no stored game stores and uses minecraft', null, 'minecraft', [{ gameType: 'minecraft' }]],
  ['an answer that is no game counts as none', 'Rust', 'minecraft', [{ gameType: 'minecraft' }]],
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
