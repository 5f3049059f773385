// The selected server's console lines as the page shows them, oldest first: the new lines of its
// log, and after a stop the native console capture. Replaced whole on every change, so that a view
// can tell a change by identity.
import { createStore } from '../../ui/store';

/** At most this many lines are kept. */
export const CONSOLE_LIMIT = 500;

export const consoleBuffer = createStore<readonly string[]>([]);

/** Appends the lines and keeps the last 500; an empty list changes nothing. */
export function appendConsoleLines(lines: readonly string[]): void {
  if (lines.length === 0) return;
  const next = [...consoleBuffer.get(), ...lines];
  consoleBuffer.set(next.length > CONSOLE_LIMIT ? next.slice(next.length - CONSOLE_LIMIT) : next);
}

export function clearConsoleBuffer(): void {
  consoleBuffer.set([]);
}
