// The console's line area, laid out as a browser would (lines 20 px high in an area 200 px high):
// it follows the newest line; scrolled up, the line read stays in its place while older lines are
// dropped from the front and newer come below, and "Jump to newest" follows again. In the plain
// block and in performance mode's windowed list alike.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { appendConsoleLines, clearConsoleBuffer, CONSOLE_LIMIT } from '../../../shell/polling/consoleBuffer';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { installCore } from '../../../test/core';
import { layOut } from '../../../test/layout';
import { ConsoleTab } from './ConsoleTab';
import { virtualizeConsole } from './preferences';

const AREA_TOP = 100;
const AREA_HEIGHT = 200;
const LINE = 20;
const PAD = 8;

let undo = () => {};
afterEach(() => {
  undo();
  log = null;
  clearConsoleBuffer();
  virtualizeConsole.set(false);
  selectedServer.set(null);
  serverRunning.set(false);
});

// The area, found by its role and name once per test: a search by role walks the whole page, and
// the boxes of 500 lines read it for every line.
let log: HTMLElement | null = null;
const area = () => (log ??= screen.getByRole('log', { name: 'Console output' }));

/** The console, its lines laid out: each plain line PAD + its place × LINE below the area's top. */
function show(windowed: boolean) {
  installCore();
  virtualizeConsole.set(windowed);
  selectedServer.set('/srv/alpha');
  undo = layOut((el) => {
    if (el.getAttribute('role') === 'log') {
      const inner = el.firstElementChild as HTMLElement;
      const scrollHeight = windowed ? parseFloat(inner.style.height) : 2 * PAD + inner.children.length * LINE;
      return { top: AREA_TOP, height: AREA_HEIGHT, scrollHeight };
    }
    if (el.classList.contains('console-line') && !windowed) {
      const place = Array.prototype.indexOf.call(el.parentElement!.children, el);
      return { top: AREA_TOP + PAD + place * LINE - el.closest('[role="log"]')!.scrollTop, height: LINE };
    }
    return undefined;
  });
  render(<ConsoleTab />);
}

/** The text of the line at the top of the area. */
function topLine(windowed: boolean): string {
  const top = area().scrollTop;
  if (windowed) {
    const rows = [...document.querySelectorAll<HTMLElement>('.console-row')];
    return rows.find((r) => parseFloat(r.style.top) + LINE > top)!.textContent!;
  }
  const rows = [...area().querySelectorAll('.console-line')];
  return rows.find((r) => r.getBoundingClientRect().bottom > AREA_TOP)!.textContent!;
}

const lines = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);
const atFoot = () => area().scrollTop + AREA_HEIGHT >= area().scrollHeight;

describe.each([
  ['the plain block', false],
  ['the windowed list', true],
])('%s', (_name, windowed) => {
  it('follows the newest line, holds the line read while older ones go, and jumps back to the newest', () => {
    show(windowed);
    act(() => appendConsoleLines(lines(1, CONSOLE_LIMIT)));
    expect(atFoot()).toBe(true);
    act(() => appendConsoleLines(lines(CONSOLE_LIMIT + 1, CONSOLE_LIMIT + 5)));
    expect(atFoot()).toBe(true);
    expect(screen.queryByRole('button', { name: 'Jump to newest' })).toBeNull();

    // Scrolled up to read: the line read stays at the top while lines come and the oldest go.
    area().scrollTop = 200 * LINE + 7;
    fireEvent.scroll(area());
    const read = topLine(windowed);
    for (let next = CONSOLE_LIMIT + 6; next < CONSOLE_LIMIT + 106; next += 20) {
      act(() => appendConsoleLines(lines(next, next + 19)));
      expect(topLine(windowed)).toBe(read);
      expect(atFoot()).toBe(false);
    }

    fireEvent.click(screen.getByRole('button', { name: 'Jump to newest' }));
    expect(atFoot()).toBe(true);
    expect(screen.queryByRole('button', { name: 'Jump to newest' })).toBeNull();
    act(() => appendConsoleLines(lines(CONSOLE_LIMIT + 106, CONSOLE_LIMIT + 110)));
    expect(atFoot()).toBe(true);
  });

  it('scrolled up to a line that is then dropped, shows the oldest line left', () => {
    show(windowed);
    act(() => appendConsoleLines(lines(1, CONSOLE_LIMIT)));
    area().scrollTop = 3 * LINE;
    fireEvent.scroll(area());
    act(() => appendConsoleLines(lines(CONSOLE_LIMIT + 1, CONSOLE_LIMIT + 50)));
    expect(topLine(windowed)).toBe('line 51');
    expect(atFoot()).toBe(false);
  });
});
