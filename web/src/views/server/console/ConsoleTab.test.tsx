import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { appendConsoleLines, clearConsoleBuffer, consoleBuffer } from '../../../shell/polling/consoleBuffer';
import { noteRconReset } from '../../../shell/state/rconReset';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { setViewState } from '../../../shell/state/viewState';
import { deferred, installCore, type Call } from '../../../test/core';
import { announcement } from '../../../ui/announce';
import { ConsoleTab } from './ConsoleTab';
import { hideRconMessages, virtualizeConsole } from './preferences';

const F = '/srv/alpha';

/** A core that answers console commands with `reply` (a function of the command), or fails. */
function core(reply: (command: string) => unknown): Call[] {
  return installCore((cmd, args) => {
    if (cmd === 'send_server_command') return reply(args.command as string);
    if (cmd === 'plugin:opener|open_url') return null;
    throw `Command ${cmd} not found`;
  });
}

const input = () => screen.getByRole('textbox', { name: 'Console command' }) as HTMLInputElement;
const sendButton = () => screen.getByRole('button', { name: /^(Send|Sending…)$/ }) as HTMLButtonElement;
const sent = (calls: Call[]) => calls.filter((c) => c.cmd === 'send_server_command').map((c) => c.args.command);
const settle = () => act(async () => {});

async function type(text: string, how: 'enter' | 'click' = 'enter') {
  fireEvent.change(input(), { target: { value: text } });
  if (how === 'enter') fireEvent.keyDown(input(), { key: 'Enter' });
  else fireEvent.click(sendButton());
  await settle();
}

beforeEach(() => {
  selectedServer.set(F);
  serverRunning.set(true);
  setViewState('overview.commandHistory', []);
  setViewState('overview.commandMacros', []);
});

afterEach(() => {
  clearConsoleBuffer();
  selectedServer.set(null);
  serverRunning.set(false);
  hideRconMessages.set(true);
  virtualizeConsole.set(false);
  localStorage.clear();
});

describe('sending', () => {
  it("says the server's answer, which shows below the field the focus stays in", async () => {
    core((command) => (command === 'list' ? 'There are 0 of a max of 20 players online:' : ''));
    render(<ConsoleTab />);
    announcement.set('');
    await type('/list', 'click');
    expect(screen.getByText('There are 0 of a max of 20 players online:')).toBeTruthy();
    expect(announcement.get()).toBe('There are 0 of a max of 20 players online:');
    await type('/save-all');
    expect(announcement.get()).toBe('Sent: save-all.');
  });

  it('sends "/op Steve" as "op Steve", chat as "say", and shows the reply trimmed or what was sent', async () => {
    const calls = core((c) => (c === 'op Steve' ? '  Made Steve a server operator \n' : ''));
    render(<ConsoleTab />);
    await type('/op Steve');
    expect(screen.getByText('Made Steve a server operator')).toBeTruthy();
    expect(input().value).toBe('');
    await type('hello', 'click');
    expect(screen.getByText('Sent: say hello.')).toBeTruthy();
    expect(sent(calls)).toEqual(['op Steve', 'say hello']);
    expect(document.activeElement).toBe(input());
  });

  it('drops a reply once the server has stopped, and one that comes after it stopped', async () => {
    const late = deferred<string>();
    core((c) => (c === 'stop' ? 'Stopping the server' : late.promise));
    render(<ConsoleTab />);
    await type('/stop');
    expect(screen.getByText('Stopping the server')).toBeTruthy();
    act(() => serverRunning.set(false));
    expect(screen.queryByText('Stopping the server')).toBeNull();
    act(() => serverRunning.set(true));
    await type('list');
    act(() => serverRunning.set(false));
    await act(async () => late.resolve('There are 0 of a max of 20 players online'));
    expect(screen.queryByText(/There are 0/)).toBeNull();
  });

  it('holds the input and buttons while sending, and keeps the input after a failure', async () => {
    const answer = deferred<string>();
    const calls = core(() => answer.promise);
    render(<ConsoleTab />);
    fireEvent.change(input(), { target: { value: '/list' } });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(sendButton().textContent).toBe('Sending…');
    // They wait, but keep the focus: marked, not disabled.
    expect(sendButton().getAttribute('aria-disabled')).toBe('true');
    expect([input().readOnly, input().getAttribute('aria-disabled')]).toEqual([true, 'true']);
    // A second Enter while one is in flight sends nothing more.
    fireEvent.keyDown(input(), { key: 'Enter' });
    answer.reject('RCON connect failed: Connection refused (os error 111)');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('RCON connect failed: Connection refused (os error 111)');
    expect(input().value).toBe('/list');
    expect(sent(calls)).toEqual(['list']);
    // The failed input did not enter the history.
    fireEvent.change(input(), { target: { value: '' } });
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(input().value).toBe('');
  });

  it('a refused password says why when it was reset since the server started', async () => {
    const startedAt = Date.now() - 60_000;
    installCore((cmd) => {
      if (cmd === 'send_server_command') throw 'RCON authentication failed';
      if (cmd === 'get_server_started_at') return startedAt;
      throw `Command ${cmd} not found`;
    });
    render(<ConsoleTab />);
    await type('list');
    expect(screen.getByRole('alert').textContent).toBe('RCON authentication failed');
    noteRconReset(F);
    await type('list');
    await settle();
    expect(screen.getByRole('alert').textContent).toBe(
      'RCON authentication failed. The console password was reset since the server started: restart the server for it to take effect.',
    );
  });

  it('sends nothing for blanks, and nothing while the server does not run', async () => {
    const calls = core(() => '');
    render(<ConsoleTab />);
    await type('   ');
    expect(sendButton().disabled).toBe(true);
    act(() => serverRunning.set(false));
    expect(input().placeholder).toBe("Server isn't running");
    expect(input().disabled).toBe(true);
    expect(sent(calls)).toEqual([]);
  });
});

it('walks the history with the arrow keys; the history outlives the tab', async () => {
  core(() => 'ok');
  const first = render(<ConsoleTab />);
  await type('a');
  await type('/b');
  await type('/b');
  first.unmount();
  render(<ConsoleTab />);
  fireEvent.keyDown(input(), { key: 'ArrowUp' });
  expect(input().value).toBe('/b');
  fireEvent.keyDown(input(), { key: 'ArrowUp' });
  fireEvent.keyDown(input(), { key: 'ArrowUp' });
  expect(input().value).toBe('a');
  fireEvent.keyDown(input(), { key: 'ArrowDown' });
  expect(input().value).toBe('/b');
  fireEvent.keyDown(input(), { key: 'ArrowDown' });
  expect(input().value).toBe('');
});

it('keeps a typed command across a switch of tabs or views, for its own server only', async () => {
  const calls = core(() => '');
  const first = render(<ConsoleTab />);
  fireEvent.change(input(), { target: { value: '/give Steve diamond' } });
  first.unmount();
  const second = render(<ConsoleTab />);
  expect(input().value).toBe('/give Steve diamond');
  fireEvent.click(screen.getByRole('button', { name: 'Chat' }));
  fireEvent.click(screen.getByRole('button', { name: 'Console' }));
  expect(input().value).toBe('/give Steve diamond');
  await type('/give Steve diamond');
  expect(sent(calls)).toEqual(['give Steve diamond']);
  expect(input().value).toBe('');
  fireEvent.change(input(), { target: { value: 'hello' } });
  second.unmount();
  act(() => selectedServer.set('/srv/beta'));
  const other = render(<ConsoleTab />);
  expect(input().value).toBe('');
  // Typing for another server keeps what was typed for this one, and the other way round.
  fireEvent.change(input(), { target: { value: 'list' } });
  other.unmount();
  act(() => selectedServer.set(F));
  const back = render(<ConsoleTab />);
  expect(input().value).toBe('hello');
  back.unmount();
  act(() => selectedServer.set('/srv/beta'));
  render(<ConsoleTab />);
  expect(input().value).toBe('list');
});

it('saves, runs and deletes macros', async () => {
  core(() => 'ok');
  render(<ConsoleTab />);
  const name = screen.getByRole('textbox', { name: 'Macro name' });
  const save = screen.getByRole('button', { name: 'Save' }) as HTMLButtonElement;
  fireEvent.change(input(), { target: { value: ' /time set day ' } });
  expect(save.disabled).toBe(true);
  fireEvent.change(name, { target: { value: ' Day ' } });
  fireEvent.click(save);
  expect((name as HTMLInputElement).value).toBe('');
  fireEvent.change(input(), { target: { value: '' } });
  const chip = screen.getByRole('button', { name: 'Day' });
  expect(chip.title).toBe(' /time set day ');
  fireEvent.click(chip);
  expect(input().value).toBe(' /time set day ');
  act(() => serverRunning.set(false));
  expect((screen.getByRole('button', { name: 'Day' }) as HTMLButtonElement).disabled).toBe(true);
  fireEvent.click(screen.getByRole('button', { name: 'Delete macro Day' }));
  expect(screen.queryByRole('button', { name: 'Day' })).toBeNull();
});

describe('lines', () => {
  const lines = () => [...document.querySelectorAll('.console-line')].map((l) => l.textContent);

  it('follows the buffer, the RCON preference and the search, and clears the buffer', () => {
    core(() => '');
    render(<ConsoleTab />);
    expect(screen.getByRole('button', { name: 'Clear' }).getAttribute('aria-disabled')).toBe('true');
    act(() =>
      appendConsoleLines([
        '[10:00:00] [Server thread/ERROR]: boom',
        '[10:00:01] [RCON Listener #2/INFO]: Thread RCON Client started',
        'plain',
      ]),
    );
    expect(lines()).toEqual(['[10:00:00] [Server thread/ERROR]: boom', 'plain']);
    expect(document.querySelector('.console-line')!.className).toContain('console-error');
    act(() => hideRconMessages.set(false));
    expect(lines()).toHaveLength(3);
    fireEvent.change(screen.getByPlaceholderText('Search console…'), { target: { value: 'PLAIN' } });
    expect(lines()).toEqual(['plain']);
    fireEvent.click(screen.getByRole('button', { name: 'Clear' }));
    expect(consoleBuffer.get()).toEqual([]);
    expect(lines()).toEqual([]);
  });

  it('in performance mode draws only the rows in view, the last line at the bottom', () => {
    core(() => '');
    act(() => virtualizeConsole.set(true));
    render(<ConsoleTab />);
    act(() => appendConsoleLines(Array.from({ length: 20_000 }, (_, i) => `Flood line ${i + 1} of 20000`)));
    expect(consoleBuffer.get()).toHaveLength(500);
    const drawn = lines();
    expect(drawn.length).toBeLessThanOrEqual(21 + 6);
    expect(drawn.at(-1)).toBe('Flood line 20000 of 20000');
    // The setting follows at once: the plain block draws all 500.
    act(() => virtualizeConsole.set(false));
    expect(lines()).toHaveLength(500);
  });
});

it('the chat view shows chat and INFO lines, and says when nothing matches', () => {
  core(() => '');
  render(<ConsoleTab />);
  fireEvent.click(screen.getByRole('button', { name: 'Chat' }));
  expect(screen.getByText('No chat messages yet.')).toBeTruthy();
  act(() =>
    appendConsoleLines([
      '[10:00:02] [Async Chat Thread - #0/INFO]: <Steve> hi all',
      '[10:00:03] [Server thread/INFO]: Alex joined the game',
    ]),
  );
  const entries = () => [...document.querySelectorAll('.chat-log p')].map((p) => p.textContent);
  expect(entries()).toEqual(['[10:00:02] Steve: hi all', '[10:00:03] Alex joined the game']);
  fireEvent.change(screen.getByPlaceholderText('Search by player or message…'), { target: { value: 'creeper' } });
  expect(screen.getByText('No matching messages.')).toBeTruthy();
});
