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

const OLD_RUN = ['[12:00:00] [Server thread/INFO]: Done (2.1s)! For help, type "help"', '[12:05:00] [Server thread/INFO]: Stopping server'];
const BOOTING = '[12:06:00] [Server thread/INFO]: Starting Minecraft server on 127.0.0.1:25565';
const READY = '[12:06:03] [Server thread/INFO]: Done (3.0s)! For help, type "help"';
const CRASH = '[12:06:01] [Server thread/ERROR]: Encountered an unexpected exception';

// [what the server does after the restart, the polls (running, port open, new console lines), a stop asked meanwhile, what is said]
it.each([
  [
    'ready after a while',
    [
      [true, false, [BOOTING]],
      [true, true, []],
      [true, true, [READY]],
    ],
    false,
    'alpha restarted.',
  ],
  [
    // Its port answered while it booted, but it never printed its ready line: not ready.
    'crashes as it starts, after its port opened',
    [
      [true, true, [BOOTING]],
      [true, true, [CRASH]],
      [false, false, []],
    ],
    false,
    'alpha stopped while starting again after the restart.',
  ],
  [
    'is stopped by the user as it starts',
    [
      [true, false, [BOOTING]],
      [false, false, []],
    ],
    true,
    '',
  ],
] as const)('a restarted server that is %s', async (_, polls, stopAsked, said) => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  let poll = -1;
  let capture: string[] = [...OLD_RUN];
  const at = () => polls[Math.min(Math.max(poll, 0), polls.length - 1)];
  installCore((cmd) => {
    if (cmd === 'is_server_running') {
      poll++;
      if (poll < polls.length) capture = [...capture, ...polls[poll][2]];
      return at()[0];
    }
    if (cmd === 'check_server_port_open') return at()[1];
    if (cmd === 'get_console_capture') return capture;
    return null;
  });
  announcement.set('');
  await restartAndSay('/srv/alpha');
  if (stopAsked) markRequestedStop('/srv/alpha');
  // Not said while the server is still starting, though the capture holds the last run's ready line.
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
