import { beforeEach, describe, expect, it } from 'vitest';
import { activityFeed, activityFor, addActivity, clearActivity, classifyActivityLine } from './activityFeed';

const A = '/srv/alpha';
const B = '/srv/beta';

beforeEach(() => activityFeed.set(new Map()));

describe('classifyActivityLine', () => {
  it.each([
    // [line, platform, expected entry as [type, message] or null]
    ['[10:00:00] [Server thread/INFO]: Alex joined the game', 'Paper', ['join', 'Alex joined the game']],
    ['[10:00:00] [Server thread/INFO]: Alex left the game', 'Paper', ['leave', 'Alex left the game']],
    // A join holding the word ERROR is still only a join.
    ['[10:00:00] [Server thread/INFO]: ERROR joined the game', 'Paper', ['join', 'ERROR joined the game']],
    ['[10:00:00] [Server thread/INFO]: Alex has made the advancement [Stone Age]', 'Paper', ['advancement', 'Alex earned [Stone Age]']],
    [
      "[10:00:00] [Server thread/INFO]: Alex has reached the goal [Sky's the Limit]",
      null,
      ['advancement', "Alex earned [Sky's the Limit]"],
    ],
    [
      '[10:00:00] [Server thread/INFO]: Alex has completed the challenge [How Did We Get Here?]',
      null,
      ['advancement', 'Alex earned [How Did We Get Here?]'],
    ],
    [
      '[10:00:00] [Server thread/INFO]: Alex has just earned the achievement [Taking Inventory]',
      null,
      ['advancement', 'Alex earned [Taking Inventory]'],
    ],
    ['[10:00:00] [Server thread/INFO]: Alex HAS MADE THE ADVANCEMENT [Stone Age]', 'Paper', null],
    ['[10:00:00] [Server thread/ERROR]: Could not pass event', 'Paper', ['error', 'Could not pass event']],
    ['[10:00:00 ERROR]: Could not load plugin', 'Purpur', ['error', 'Could not load plugin']],
    ['[10:00:00] [Server thread/WARN]: ERROR in chunk 3,4', null, ['error', 'ERROR in chunk 3,4']],
    ['[10:00:00] [Server thread/WARN]: error in chunk 3,4', 'Paper', null],
    ['[10:00:00] [Server thread/WARN]: ERRORS in chunk 3,4', 'Paper', null],
    ['[10:00:00] [Server thread/ERROR]: Mixin failed', 'Fabric', null],
    ['[10:00:00] [Server thread/ERROR]: Mixin failed', 'Forge', null],
    ['[10:00:00] [Server thread/ERROR]: Mixin failed', 'NeoForge', null],
    ['[10:00:00] [Server thread/ERROR]: Mixin failed', 'Fabric/Forge (modded, exact loader undetected)', null],
    ['[10:00:00] [Server thread/INFO]: Done (3.2s)! For help, type "help"', 'Paper', null],
  ])('%s on %s', (line, platform, expected) => {
    classifyActivityLine(A, 'alpha', line, platform);
    const entries = activityFor(A);
    expect(entries.map((e) => [e.type, e.message])).toEqual(expected ? [expected] : []);
    if (expected) expect(entries[0].server).toBe('alpha');
  });
});

describe('the feed', () => {
  it('keeps 300 entries per server, newest first, with ids counting across servers', () => {
    addActivity(B, 'beta', 'crash', 'b0');
    for (let i = 1; i <= 301; i++) addActivity(A, 'alpha', 'join', `a${i}`);
    const a = activityFor(A);
    expect(a).toHaveLength(300);
    expect(a[0].message).toBe('a301');
    expect(a[299].message).toBe('a2');
    expect(activityFor(B).map((e) => e.message)).toEqual(['b0']);
    expect(Number(a[0].id) - Number(activityFor(B)[0].id)).toBe(301);
  });

  it('replaces the changed list and gives one shared empty list for none', () => {
    expect(activityFor(null)).toBe(activityFor(A));
    expect(activityFor(undefined)).toBe(activityFor('/srv/none'));
    addActivity(A, 'alpha', 'join', 'x');
    const first = activityFor(A);
    const map = activityFeed.get();
    addActivity(A, 'alpha', 'leave', 'y');
    expect(activityFor(A)).not.toBe(first);
    expect(activityFeed.get()).not.toBe(map);
    expect(first.map((e) => e.message)).toEqual(['x']);
  });

  it('clears one server only, and does nothing for a server without a list', () => {
    addActivity(A, 'alpha', 'join', 'x');
    addActivity(B, 'beta', 'join', 'y');
    const map = activityFeed.get();
    clearActivity('/srv/none');
    clearActivity(null);
    expect(activityFeed.get()).toBe(map);
    clearActivity(A);
    expect(activityFor(A)).toEqual([]);
    expect(activityFor(B)).toHaveLength(1);
  });
});
