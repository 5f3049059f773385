import { afterEach, describe, expect, it, vi } from 'vitest';
import { windowRows } from './ConsoleLines';
import {
  chatEntries,
  COMMAND_HISTORY_LIMIT,
  historyDown,
  historyUp,
  lineClass,
  transformCommand,
  visibleLines,
  withHistoryEntry,
  withMacro,
} from './consoleLines';

describe('command transform', () => {
  it.each([
    ['/op Steve', 'op Steve'],
    ['hello', 'say hello'],
    ['  /list  ', 'list'],
    ['/', ''],
    ['  hi there ', 'say hi there'],
  ])('%j sends %j', (input, sent) => {
    expect(transformCommand(input)).toBe(sent);
  });
});

describe('line classes', () => {
  it.each([
    ['[10:00:00] [Server thread/ERROR]: boom', 'error'],
    ['[10:00:00] [Server thread/WARN]: careful', 'warning'],
    ['error: lower case counts', 'error'],
    ['3 ERRORS found', 'plain'],
    ['WARNING: not the word', 'plain'],
    ['WARN then ERROR', 'error'],
    ['xERROR', 'plain'],
  ] as const)('%j is %s', (line, cls) => {
    expect(lineClass(line)).toBe(cls);
  });
});

const LINES = [
  '[10:00:00] [Server thread/INFO]: Done (1.2s)! For help, type "help"',
  '[10:00:01] [RCON Listener #1/INFO]: Thread RCON Client /127.0.0.1 started',
  '[10:00:02] [Async Chat Thread - #0/INFO]: <Steve> hello World',
  '[10:00:03] [Server thread/INFO]: Alex joined the game',
  '[10:00:04] [rcon client #3/INFO]: shut down',
  'java.lang.Exception: no time stamp',
];

describe('visible lines', () => {
  it('hides RCON lines only while the preference is on, before searching', () => {
    expect(visibleLines(LINES, true, '')).toEqual([LINES[0], LINES[2], LINES[3], LINES[5]]);
    expect(visibleLines(LINES, false, '')).toBe(LINES);
    expect(visibleLines(LINES, true, 'server thread')).toEqual([LINES[0], LINES[3]]);
    expect(visibleLines(LINES, false, '  RCON ')).toEqual([LINES[1], LINES[4]]);
  });

  it('a search of blanks shows all; a search ignores case', () => {
    expect(visibleLines(LINES, false, '   ')).toEqual(LINES);
    expect(visibleLines(LINES, true, 'HELLO world')).toEqual([LINES[2]]);
  });
});

describe('chat entries', () => {
  it('takes player chat and other INFO lines, in order, and searches player or message', () => {
    expect(chatEntries(LINES, true, '')).toEqual([
      { time: '10:00:00', player: null, message: 'Done (1.2s)! For help, type "help"' },
      { time: '10:00:02', player: 'Steve', message: 'hello World' },
      { time: '10:00:03', player: null, message: 'Alex joined the game' },
    ]);
    expect(chatEntries(LINES, true, ' steve ')).toHaveLength(1);
    expect(chatEntries(LINES, true, 'JOINED').map((e) => e.message)).toEqual(['Alex joined the game']);
    // With the preference off the RCON lines turn into entries too.
    expect(chatEntries(LINES, false, 'shut').map((e) => e.message)).toEqual(['shut down']);
  });
});

describe('history', () => {
  it('adds a repeat of the newest entry once, keeps the last 50', () => {
    let h: readonly string[] = [];
    for (const input of ['a', 'a', 'b', 'a']) h = withHistoryEntry(h, input);
    expect(h).toEqual(['a', 'b', 'a']);
    let long: readonly string[] = [];
    for (let i = 0; i <= COMMAND_HISTORY_LIMIT; i++) long = withHistoryEntry(long, `c${i}`);
    expect(long).toHaveLength(50);
    expect(long[0]).toBe('c1');
  });

  it('walks older with Arrow Up (stopping at the oldest) and newer with Arrow Down', () => {
    expect(historyUp(0, null)).toBeUndefined();
    expect(historyUp(3, null)).toBe(2);
    expect(historyUp(3, 1)).toBe(0);
    expect(historyUp(3, 0)).toBe(0);
    expect(historyDown(3, null)).toBeUndefined();
    expect(historyDown(3, 0)).toBe(1);
    expect(historyDown(3, 2)).toBeNull();
  });
});

it('a macro saved under an existing name replaces it and keeps the command as typed', () => {
  const first = withMacro([], 'day', 'time set day');
  const next = withMacro([...first, { name: 'w', command: '/weather clear' }], ' day ', '  /time set 0 ');
  expect(next).toEqual([
    { name: 'w', command: '/weather clear' },
    { name: 'day', command: '  /time set 0 ' },
  ]);
});

it('the windowed list draws the rows in view and three more on each side', () => {
  expect(windowRows(500, 0)).toEqual([0, 24]);
  expect(windowRows(500, 200)).toEqual([7, 34]);
  expect(windowRows(500, 500 * 20 - 420)).toEqual([476, 500]);
  expect(windowRows(5, 0)).toEqual([0, 5]);
});

describe('preferences', () => {
  afterEach(() => {
    localStorage.clear();
    vi.resetModules();
  });

  it.each([
    [null, null, false, true],
    ['true', 'false', true, false],
    ['TRUE', 'no', false, true],
    ['1', '', false, true],
  ])('stored %j / %j read as %s / %s', async (virt, hide, virtOn, hideOn) => {
    if (virt !== null) localStorage.setItem('kettleway.virtualizeConsole', virt);
    if (hide !== null) localStorage.setItem('kettleway.hideRconMessages', hide);
    const prefs = await import('./preferences');
    expect(prefs.virtualizeConsole.store.get()).toBe(virtOn);
    expect(prefs.hideRconMessages.store.get()).toBe(hideOn);
    expect(prefs.autoCheckModCompatibility.store.get()).toBe(false);
  });

  it('a change is stored and told; setting the same value does nothing', async () => {
    const { hideRconMessages } = await import('./preferences');
    const heard = vi.fn();
    hideRconMessages.store.subscribe(heard);
    hideRconMessages.set(true);
    expect(heard).not.toHaveBeenCalled();
    expect(localStorage.getItem('kettleway.hideRconMessages')).toBeNull();
    hideRconMessages.set(false);
    expect(heard).toHaveBeenCalledWith(false);
    expect(localStorage.getItem('kettleway.hideRconMessages')).toBe('false');
  });
});
