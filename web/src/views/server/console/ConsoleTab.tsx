// The Server page's Console tab: the selected server's recent console lines (from the console buffer the polling loop fills), a
// search, the command input with its history and saved macros, and a chat view drawn from the same lines (ChatView.tsx).
import { CircleHelp, Send, Trash2, X } from 'lucide-react';
import { useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { COMMANDS_REFERENCE_URL, openUrl, sendServerCommand } from '../../../ipc';
import { clearConsoleBuffer, consoleBuffer, firstLineNumber } from '../../../shell/polling/consoleBuffer';
import { logFailure } from '../../../platform/log';
import { announce } from '../../../ui/announce';
import { useStore } from '../../../ui/store';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { getViewState, setViewState } from '../../../shell/state/viewState';
import { ChatView } from './ChatView';
import { PlainLines, WindowedLines } from './ConsoleLines';
import { keepTypedCommand, typedCommand } from './typedCommand';
import { historyDown, historyUp, transformCommand, visibleNumberedLines, withHistoryEntry, withMacro, type Macro } from './consoleLines';
import { hideRconMessages, virtualizeConsole } from './preferences';
import { useFittedHeight } from './useFittedHeight';
import { BusyButton, focusDropped, samePlace, useFocusHandOff } from '../../../ui/BusyButton';
import '../../../ui/card.css';
import { RCON_RESET_HINT, runsWithOldRconPassword } from '../../../shell/state/rconReset';
import './console.css';

const HISTORY_KEY = 'overview.commandHistory';
const MACROS_KEY = 'overview.commandMacros';

const VIEWS = [
  { id: 'console', label: 'Console' },
  { id: 'chat', label: 'Chat' },
];

function ConsoleView({ views }: { views: ReactNode }) {
  const lines = useStore(consoleBuffer);
  // The lines are drawn in a render of their own, after the polling step that brought them and giving way to typing and timers.
  const drawn = useDeferredValue(lines);
  const hideRcon = useStore(hideRconMessages.store);
  const virtualize = useStore(virtualizeConsole.store);
  const [search, setSearch] = useState('');
  const shown = useMemo(() => visibleNumberedLines(drawn, firstLineNumber(drawn), hideRcon, search), [drawn, hideRcon, search]);
  const card = useRef<HTMLElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFittedHeight(box, card);
  return (
    <section ref={card} className="view-card console-card">
      {/* One row above the lines: the switch to the chat, the search and Clear. */}
      <header className="view-card-header console-header">
        <h2 className="console-heading">Console</h2>
        {views}
        <input
          className="input console-search"
          placeholder="Search console…"
          aria-label="Search console"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        {/* Emptied, the console leaves Clear marked unavailable, not disabled: the focus stays on it. */}
        <button
          type="button"
          className="button small"
          aria-disabled={lines.length === 0 || undefined}
          onClick={() => lines.length > 0 && clearConsoleBuffer()}
        >
          <Trash2 size={14} aria-hidden="true" />
          Clear
        </button>
      </header>
      <div ref={box} className="console-box">
        {virtualize ? <WindowedLines lines={shown} /> : <PlainLines lines={shown} />}
      </div>
      <CommandBar />
    </section>
  );
}

function CommandBar() {
  const folder = useStore(selectedServer);
  const running = useStore(serverRunning);
  const [input, setShownInput] = useState(() => typedCommand(folder));
  const setInput = (text: string) => {
    keepTypedCommand(folder, text);
    setShownInput(text);
  };
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [result, setResult] = useState<string | null>(null);
  // A reply belongs to its run: once the server has stopped ("Stopping the server") it goes.
  const [resultRun, setResultRun] = useState(running);
  if (resultRun !== running) {
    setResultRun(running);
    if (!running && result !== null) setResult(null);
  }
  const [cursor, setCursor] = useState<number | null>(null);
  const [history, setHistory] = useState<readonly string[]>(() => getViewState<readonly string[]>(HISTORY_KEY) ?? []);
  const [macros, setMacros] = useState<readonly Macro[]>(() => getViewState<readonly Macro[]>(MACROS_KEY) ?? []);
  const [macroName, setMacroName] = useState('');
  const [refocus, setRefocus] = useState(0);
  const field = useRef<HTMLInputElement>(null);
  const macroField = useRef<HTMLInputElement>(null);
  const chips = useRef<HTMLDivElement>(null);
  const handOff = useFocusHandOff();

  // After a send the input is enabled again; only then can it take the focus.
  useEffect(() => {
    if (refocus > 0) field.current?.focus();
  }, [refocus]);

  const keepHistory = (next: readonly string[]) => {
    setViewState(HISTORY_KEY, next);
    setHistory(next);
  };
  const keepMacros = (next: readonly Macro[]) => {
    setViewState(MACROS_KEY, next);
    setMacros(next);
  };

  const send = async () => {
    const typed = input.trim();
    if (typed === '' || !folder || sending) return;
    const command = transformCommand(typed);
    setSending(true);
    setError(null);
    setResult(null);
    try {
      const text = (await sendServerCommand(folder, command)).trim();
      // A reply that comes after the server was seen stopping tells of a run already over.
      if (serverRunning.get()) {
        const answer = text !== '' ? text : `Sent: ${command}.`;
        setResult(answer);
        // The focus stays in the field for the next command: the answer is said, as it shows below it.
        announce(answer);
      }
      // The cache, not this view's copy: another send may have added to it meanwhile.
      keepHistory(withHistoryEntry(getViewState<readonly string[]>(HISTORY_KEY) ?? [], typed));
      setCursor(null);
      setInput('');
    } catch (e) {
      const text = String(e);
      // A password refused after a reset the running server has not taken yet: said why.
      const stale = text.includes('RCON authentication failed') && (await runsWithOldRconPassword(folder));
      setError(stale ? `${text.replace(/\.?$/, '.')} ${RCON_RESET_HINT}` : text);
    }
    setSending(false);
    setRefocus((n) => n + 1);
  };

  const onKey = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void send();
    } else if (e.key === 'ArrowUp') {
      const next = historyUp(history.length, cursor);
      if (next === undefined) return;
      e.preventDefault();
      setCursor(next);
      setInput(history[next]);
    } else if (e.key === 'ArrowDown') {
      const next = historyDown(history.length, cursor);
      if (next === undefined) return;
      e.preventDefault();
      setCursor(next);
      setInput(next === null ? '' : history[next]);
    }
  };

  const canSave = macroName.trim() !== '' && input.trim() !== '';
  return (
    <div className="console-command">
      <div className="console-input-row">
        <input
          ref={field}
          className="input console-input"
          aria-label="Console command"
          data-place="console-command"
          placeholder={running ? 'Type a command or chat message…' : "Server isn't running"}
          disabled={!running}
          readOnly={sending}
          aria-disabled={sending || undefined}
          value={input}
          onChange={(e) => {
            setInput(e.target.value);
            setCursor(null);
          }}
          onKeyDown={onKey}
        />
        <BusyButton className="button primary" busy={sending} disabled={!running || input.trim() === ''} onClick={() => void send()}>
          <Send size={14} aria-hidden="true" />
          {sending ? 'Sending…' : 'Send'}
        </BusyButton>
        <button
          type="button"
          className="button console-help"
          aria-label="Help"
          title="Help: / for a command, otherwise sent as chat"
          onClick={() => void openUrl(COMMANDS_REFERENCE_URL).catch(logFailure('opening the commands reference'))}
        >
          <CircleHelp size={14} aria-hidden="true" />
        </button>
      </div>
      {error !== null ? (
        <p className="console-feedback text-danger" role="alert">
          {error}
        </p>
      ) : (
        result !== null && <p className="console-feedback console-result">{result}</p>
      )}
      {macros.length > 0 && (
        <div ref={chips} className="macro-chips">
          {macros.map((m) => (
            <span key={m.name} className="macro-chip">
              <BusyButton
                className="macro-run"
                title={m.command}
                busy={sending}
                disabled={!running}
                onClick={() => {
                  setInput(m.command);
                  setCursor(null);
                  setRefocus((n) => n + 1);
                }}
              >
                {m.name}
              </BusyButton>
              <button
                type="button"
                className="macro-delete"
                aria-label={`Delete macro ${m.name}`}
                onClick={() => {
                  // Its chip goes: the focus goes to the Delete of the chip in its place, else to the command field.
                  handOff(samePlace(chips.current, '.macro-delete', () => field.current));
                  keepMacros(macros.filter((x) => x.name !== m.name));
                }}
              >
                <X size={12} aria-hidden="true" />
              </button>
            </span>
          ))}
        </div>
      )}
      <details className="macro-editor">
        <summary>Saved commands</summary>
        <div className="macro-editor-row">
          <input
            ref={macroField}
            className="input"
            placeholder="Macro name"
            aria-label="Macro name"
            value={macroName}
            onChange={(e) => setMacroName(e.target.value)}
          />
          <button
            type="button"
            className="button"
            disabled={!canSave}
            onClick={() => {
              keepMacros(withMacro(macros, macroName, input));
              setMacroName('');
              // Saved, the macro leaves its name empty and Save disabled: the focus goes to the name, for the next.
              macroField.current?.focus();
            }}
          >
            Save
          </button>
        </div>
      </details>
    </div>
  );
}

export function ConsoleTab() {
  const [view, setView] = useState('console');
  const box = useRef<HTMLDivElement>(null); // the switch is drawn anew with the view it chose: its focus goes to its button there
  const refocus = useRef(false);
  useLayoutEffect(() => {
    if (refocus.current && focusDropped()) box.current?.querySelector<HTMLElement>('.console-views [aria-pressed="true"]')?.focus();
    refocus.current = false;
  }, [view]);
  // Styled as the small tab bar, but toggle buttons: the page's own tabs stay the only tabs.
  const views = (
    <div className="tab-bar tab-bar-mini console-views" role="group" aria-label="Console view">
      {VIEWS.map((v) => (
        <button
          key={v.id}
          type="button"
          className={`tab${v.id === view ? ' selected' : ''}`}
          aria-pressed={v.id === view}
          onClick={(e) => {
            refocus.current = document.activeElement === e.currentTarget;
            setView(v.id);
          }}
        >
          {v.label}
        </button>
      ))}
    </div>
  );
  return (
    <div ref={box} className="console-tab">
      {view === 'console' ? <ConsoleView views={views} /> : <ChatView views={views} />}
    </div>
  );
}
