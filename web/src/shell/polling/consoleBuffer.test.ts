import { afterEach, expect, it } from 'vitest';
import { CONSOLE_LIMIT, appendConsoleLines, clearConsoleBuffer, consoleBuffer, firstLineNumber, replaceConsoleEnd } from './consoleBuffer';

afterEach(clearConsoleBuffer);

const numbered = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `line ${from + i}`);

it('keeps the newest 500 lines in order across appends of every size, and an empty append changes nothing', () => {
  let sent = 0;
  const send = (n: number) => {
    appendConsoleLines(numbered(sent + 1, sent + n));
    sent += n;
  };
  // The first line's number tells how many lines were dropped from the front since the clear.
  const base = firstLineNumber(consoleBuffer.get());
  const dropped = () => firstLineNumber(consoleBuffer.get()) - base;
  for (const n of [3, 496, 2, 1, 499, 500, 20_000, 7]) {
    send(n);
    expect(consoleBuffer.get()).toEqual(numbered(Math.max(1, sent - CONSOLE_LIMIT + 1), sent));
    expect(dropped()).toBe(Math.max(0, sent - CONSOLE_LIMIT));
  }
  // A replaced end that makes the list longer drops as many from its front.
  replaceConsoleEnd(2, numbered(sent - 1, sent + 3));
  expect(dropped()).toBe(sent + 3 - CONSOLE_LIMIT);
  expect(consoleBuffer.get()[0]).toBe(`line ${sent + 3 - CONSOLE_LIMIT + 1}`);
  const before = consoleBuffer.get();
  appendConsoleLines([]);
  expect(consoleBuffer.get()).toBe(before);
});
