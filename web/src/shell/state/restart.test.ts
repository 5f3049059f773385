import { afterEach, expect, it, vi } from 'vitest';
import { installCore } from '../../test/core';
import { announcement } from '../../ui/announce';
import { READY_POLL_MS, restartAndSay } from './restart';
import { activeGame, markRequestedStop, takeRequestedStop } from './stores';

afterEach(() => {
  vi.useRealTimers();
  activeGame.set(null);
  takeRequestedStop('/srv/alpha');
});

/** Lets the stand-in core's answers arrive and `ms` pass. */
async function pass(ms: number) {
  for (let i = 0; i < 10; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(ms);
}

// [what the server does after the restart, the polls (running, port open), a stop asked meanwhile, what is said]
it.each([
  [
    'ready after a while',
    [
      [true, false],
      [true, false],
      [true, true],
    ],
    false,
    'alpha restarted.',
  ],
  [
    'crashes as it starts',
    [
      [true, false],
      [false, false],
    ],
    false,
    'alpha stopped while starting again after the restart.',
  ],
  [
    'is stopped by the user as it starts',
    [
      [true, false],
      [false, false],
    ],
    true,
    '',
  ],
] as const)('a restarted server that is %s', async (_, polls, stopAsked, said) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  let poll = 0;
  installCore((cmd) => {
    if (cmd === 'is_server_running') return polls[Math.min(poll, polls.length - 1)][0];
    if (cmd === 'check_server_port_open') return polls[Math.min(poll++, polls.length - 1)][1];
    return null;
  });
  announcement.set('');
  await restartAndSay('/srv/alpha');
  if (stopAsked) markRequestedStop('/srv/alpha');
  // Not said while the server is still starting.
  await pass(READY_POLL_MS / 2);
  expect(announcement.get()).toBe('');
  for (let i = 0; i < polls.length + 2; i++) await pass(READY_POLL_MS);
  expect(announcement.get()).toBe(said);
});

it('a restarted Rust server, whose readiness no port tells, is said restarted once it runs again', async () => {
  installCore(() => null);
  activeGame.set('rust');
  announcement.set('');
  await restartAndSay('/srv/alpha');
  expect(announcement.get()).toBe('alpha restarted.');
});
