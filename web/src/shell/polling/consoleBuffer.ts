// The selected server's console lines as the page shows them, oldest first: the new lines of its
// log, and after a stop the native console capture. Replaced whole on every change, so that a view
// can tell a change by identity. Each list knows the number of its first line, counted from the
// first line the page ever kept, so that a view can tell the lines dropped from its front from those
// that stay.
import { createStore } from '../../ui/store';

/** At most this many lines are kept. */
export const CONSOLE_LIMIT = 500;

export const consoleBuffer = createStore<readonly string[]>([]);

// How many lines have been dropped from the front so far, and the number of each list's first line.
let dropped = 0;
const firstNumbers = new WeakMap<readonly string[], number>();

/** The number of the list's first line (0 for a list this module did not make). */
export function firstLineNumber(lines: readonly string[]): number {
  return firstNumbers.get(lines) ?? 0;
}

function keep(next: readonly string[], droppedFromFront: number): void {
  dropped += droppedFromFront;
  firstNumbers.set(next, dropped);
  consoleBuffer.set(next);
}

/**
 * Appends the lines and keeps the last 500; an empty list changes nothing. Only the lines that stay
 * are copied, however many came (a flood brings tens of thousands at once).
 */
export function appendConsoleLines(lines: readonly string[]): void {
  if (lines.length === 0) return;
  const old = consoleBuffer.get();
  if (lines.length >= CONSOLE_LIMIT) {
    keep(lines.slice(lines.length - CONSOLE_LIMIT), old.length + lines.length - CONSOLE_LIMIT);
    return;
  }
  const kept = Math.min(old.length, CONSOLE_LIMIT - lines.length);
  keep([...old.slice(old.length - kept), ...lines], old.length - kept);
}

/** Puts `lines` in place of the last `count` lines, keeping the last 500. */
export function replaceConsoleEnd(count: number, lines: readonly string[]): void {
  const old = consoleBuffer.get();
  const next = [...old.slice(0, old.length - count), ...lines];
  const over = Math.max(0, next.length - CONSOLE_LIMIT);
  keep(over > 0 ? next.slice(over) : next, over);
}

export function clearConsoleBuffer(): void {
  keep([], consoleBuffer.get().length);
}
