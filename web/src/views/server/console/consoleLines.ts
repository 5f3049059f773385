// What the console tab does with the console lines and the typed input; no view state here.

/** Lines that RCON connections make the server log (the app's own traffic). */
const RCON_LINE = /RCON (Client|Listener)/i;
const ERROR_WORD = /\bERROR\b/i;
const WARN_WORD = /\bWARN\b/i;
const PLAYER_CHAT = /^\[(\d{2}:\d{2}:\d{2})\][^:]*: <(.+?)> (.*)$/;
const INFO_LINE = /^\[(\d{2}:\d{2}:\d{2})\] \[[^\]]*\/INFO\]: (.*)$/;

/** Inputs kept in the command history. */
export const COMMAND_HISTORY_LIMIT = 50;

export type LineClass = 'error' | 'warning' | 'plain';

export function isRconLine(line: string): boolean {
  return RCON_LINE.test(line);
}

export function lineClass(line: string): LineClass {
  if (ERROR_WORD.test(line)) return 'error';
  if (WARN_WORD.test(line)) return 'warning';
  return 'plain';
}

/** A console line with its number (see the console buffer's `firstLineNumber`). */
export interface NumberedLine {
  n: number;
  text: string;
}

/** The lines shown, numbered from `first`: as `visibleLines` chooses them. */
export function visibleNumberedLines(lines: readonly string[], first: number, hideRcon: boolean, search: string): NumberedLine[] {
  const needle = search.trim().toLowerCase();
  const out: NumberedLine[] = [];
  lines.forEach((text, i) => {
    if (hideRcon && isRconLine(text)) return;
    if (needle !== '' && !text.toLowerCase().includes(needle)) return;
    out.push({ n: first + i, text });
  });
  return out;
}

/** The index of the first line numbered `n` or later (the list's length when none is). */
export function indexFrom(lines: readonly NumberedLine[], n: number): number {
  let lo = 0;
  let hi = lines.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (lines[mid].n < n) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/** The lines shown: RCON lines dropped when `hideRcon`, then those holding the search text. */
export function visibleLines(lines: readonly string[], hideRcon: boolean, search: string): readonly string[] {
  const needle = search.trim().toLowerCase();
  if (!hideRcon && needle === '') return lines;
  return lines.filter((l) => !(hideRcon && isRconLine(l)) && (needle === '' || l.toLowerCase().includes(needle)));
}

export interface ChatEntry {
  time: string;
  /** The player who wrote it, or null for another INFO line (joins, leaves, server messages). */
  player: string | null;
  message: string;
}

export function chatEntryOf(line: string): ChatEntry | null {
  const chat = PLAYER_CHAT.exec(line);
  if (chat) return { time: chat[1], player: chat[2], message: chat[3] };
  const info = INFO_LINE.exec(line);
  return info ? { time: info[1], player: null, message: info[2] } : null;
}

/** The chat view's entries: from the lines (RCON lines dropped when `hideRcon`), then searched. */
export function chatEntries(lines: readonly string[], hideRcon: boolean, search: string): ChatEntry[] {
  const needle = search.trim().toLowerCase();
  const entries: ChatEntry[] = [];
  for (const line of lines) {
    if (hideRcon && isRconLine(line)) continue;
    const entry = chatEntryOf(line);
    if (!entry) continue;
    if (needle !== '' && !(entry.player?.toLowerCase().includes(needle) || entry.message.toLowerCase().includes(needle))) continue;
    entries.push(entry);
  }
  return entries;
}

/** "/op Steve" is the console command "op Steve"; anything else is chat, "say …". */
export function transformCommand(input: string): string {
  const trimmed = input.trim();
  return trimmed.startsWith('/') ? trimmed.slice(1) : `say ${trimmed}`;
}

/** The history after sending `input` (trimmed): a repeat of the newest entry is not added again. */
export function withHistoryEntry(history: readonly string[], input: string): readonly string[] {
  if (history.length > 0 && history[history.length - 1] === input) return history;
  const next = [...history, input];
  return next.length > COMMAND_HISTORY_LIMIT ? next.slice(next.length - COMMAND_HISTORY_LIMIT) : next;
}

/** Arrow Up: the cursor's new place, or undefined when the key does nothing. */
export function historyUp(length: number, cursor: number | null): number | undefined {
  if (length === 0) return undefined;
  return cursor === null ? length - 1 : Math.max(0, cursor - 1);
}

/** Arrow Down: the cursor's new place (null: back to an empty input), or undefined when it does nothing. */
export function historyDown(length: number, cursor: number | null): number | null | undefined {
  if (cursor === null) return undefined;
  return cursor >= length - 1 ? null : cursor + 1;
}

export interface Macro {
  name: string;
  command: string;
}

/** Saves `command` (as typed) under the trimmed name, replacing a macro of that name. */
export function withMacro(macros: readonly Macro[], name: string, command: string): readonly Macro[] {
  const key = name.trim();
  return [...macros.filter((m) => m.name !== key), { name: key, command }];
}
