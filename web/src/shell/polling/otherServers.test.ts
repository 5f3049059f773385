import { beforeEach, describe, expect, it } from 'vitest';
import { installCore } from '../../test/core';
import { activityFeed, activityFor } from './activityFeed';
import { crashNotices } from '../notices/crashNotice';

// The newest crash notice, or null.
const crashNotice = { get: () => crashNotices.get().at(-1) ?? null };
import type { ServerSummary } from '../state/serverSummaries';
import { markRequestedStop, takeRequestedStop } from '../state/stores';
import { judgeStop, OtherServersWatch, seenRunning } from './otherServers';

const A = '/srv/alpha';
const B = '/srv/beta';

const summary = (folder: string, running: boolean) => ({ folder, running }) as ServerSummary;

interface Native {
  running: boolean;
  restarting: boolean;
  remoteStop: boolean;
  capture: string[];
}

/** A core whose servers' states a test sets; `B` is the one the loop follows. */
function setUp() {
  const servers: Record<string, Native> = {
    [A]: { running: true, restarting: false, remoteStop: false, capture: [] },
    [B]: { running: true, restarting: false, remoteStop: false, capture: [] },
  };
  installCore((cmd, args) => {
    const s = servers[args.folder as string];
    switch (cmd) {
      case 'get_server_run_state':
        return { running: s.running, restarting: s.restarting };
      case 'consume_remote_stop': {
        const was = s.remoteStop;
        s.remoteStop = false;
        return was;
      }
      case 'get_console_capture':
        return s.capture;
      default:
        return null;
    }
  });
  const watch = new OtherServersWatch(() => B);
  return { servers, watch, a: servers[A] };
}

beforeEach(() => {
  crashNotices.set([]);
  activityFeed.set(new Map());
  for (const f of [A, B]) {
    takeRequestedStop(f);
    seenRunning(f);
  }
});

describe('a server the loop does not follow', () => {
  it('that stops unasked raises the crash notice naming it and marks it in the feed; running again takes the notice away', async () => {
    const { watch, a } = setUp();
    await watch.take([summary(A, true), summary(B, true)]);
    Object.assign(a, { running: false, capture: Array.from({ length: 70 }, (_, i) => `line ${i}`) });
    await watch.take([summary(A, false), summary(B, false)]);
    expect(crashNotice.get()).toMatchObject({ excerpt: a.capture.slice(10).join('\n'), folder: A, topCode: null });
    expect(activityFor(A).map((e) => [e.server, e.type, e.message])).toEqual([
      ['alpha', 'crash', 'Server stopped unexpectedly (possible crash)'],
    ]);
    // The followed server's stop is the loop's to judge.
    expect(activityFor(B)).toEqual([]);
    // Summaries that say the same again report nothing more.
    await watch.take([summary(A, false), summary(B, false)]);
    expect(activityFor(A)).toHaveLength(1);

    a.running = true;
    await watch.take([summary(A, true), summary(B, false)]);
    expect(crashNotice.get()).toBeNull();
  });

  it.each([
    ['asked for in the page', (_a: Native) => markRequestedStop(A)],
    ['made by the core', (a: Native) => (a.remoteStop = true)],
    ['a restart', (a: Native) => (a.restarting = true)],
    ['not seen afresh (an old summary)', (a: Native) => (a.running = true)],
    ['judged already by the loop', (_a: Native) => judgeStop(A)],
  ])('that stops is no crash when the stop is %s', async (_what, why) => {
    const { watch, a } = setUp();
    await watch.take([summary(A, true)]);
    a.running = false;
    why(a);
    await watch.take([summary(A, false)]);
    expect(crashNotice.get()).toBeNull();
    expect(activityFor(A)).toEqual([]);
    expect(takeRequestedStop(A)).toBe(false);
  });

  it('seen running in an old summary keeps a crash notice its server still has', async () => {
    const { watch, a } = setUp();
    await watch.take([summary(A, true)]);
    a.running = false;
    await watch.take([summary(A, false)]);
    expect(crashNotice.get()?.folder).toBe(A);
    await watch.take([summary(A, true)]);
    expect(crashNotice.get()?.folder).toBe(A);
  });
});
