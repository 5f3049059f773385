// The selected server's console lines as the page shows them, oldest first: the new lines of its
// log, and after a stop the native console capture. Replaced whole on every change, so that a view
// can tell a change by identity.
import { createStore } from '../../ui/store';

/** At most this many lines are kept. */
export const CONSOLE_LIMIT = 500;

export const consoleBuffer = createStore<readonly string[]>([]);

/**
 * Appends the lines and keeps the last 500; an empty list changes nothing. Only the lines that stay
 * are copied, however many came (a flood brings tens of thousands at once).
 */
export function appendConsoleLines(lines: readonly string[]): void {
  if (lines.length === 0) return;
  if (lines.length >= CONSOLE_LIMIT) {
    consoleBuffer.set(lines.slice(lines.length - CONSOLE_LIMIT));
    return;
  }
  const old = consoleBuffer.get();
  const kept = Math.min(old.length, CONSOLE_LIMIT - lines.length);
  consoleBuffer.set([...old.slice(old.length - kept), ...lines]);
}

/** Puts `lines` in place of the last `count` lines, keeping the last 500. */
export function replaceConsoleEnd(count: number, lines: readonly string[]): void {
  const old = consoleBuffer.get();
  const next = [...old.slice(0, old.length - count), ...lines];
  consoleBuffer.set(next.length > CONSOLE_LIMIT ? next.slice(next.length - CONSOLE_LIMIT) : next);
}

export function clearConsoleBuffer(): void {
  consoleBuffer.set([]);
}
