import { afterEach, expect, it } from 'vitest';
import { CONSOLE_LIMIT, appendConsoleLines, clearConsoleBuffer, consoleBuffer } from './consoleBuffer';

afterEach(clearConsoleBuffer);

const numbered = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

it('keeps the newest 500 lines in order across appends of every size, and an empty append changes nothing', () => {
  let sent = 0;
  const send = (n: number) => {
    appendConsoleLines(numbered(sent + 1, sent + n));
    sent += n;
  };
  for (const n of [3, 496, 2, 1, 499, 500, 20_000, 7]) {
    send(n);
    expect(consoleBuffer.get()).toEqual(numbered(Math.max(1, sent - CONSOLE_LIMIT + 1), sent));
  }
  const before = consoleBuffer.get();
  appendConsoleLines([]);
  expect(consoleBuffer.get()).toBe(before);
});
