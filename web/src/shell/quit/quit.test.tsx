import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CLOSE_REQUESTED_EVENT } from '../../platform/bridge';
import { deferred, installCore, type Answer } from '../../test/core';
import { QuitDialog } from './QuitDialog';
import { takeRequestedStop } from '../state/stores';

const settle = () => act(async () => {});

async function mount(answer: Answer) {
  const calls = installCore(answer);
  const view = render(<QuitDialog />);
  await settle();
  return { calls, view };
}

async function requestClose() {
  await act(async () => window.__KETTLEWAY_EVENT__(CLOSE_REQUESTED_EVENT, null));
}

const names = (calls: { cmd: string; args: Record<string, unknown> }[]) =>
  calls.filter((c) => !c.cmd.startsWith('plugin:event')).map((c) => (c.args.folder ? `${c.cmd} ${c.args.folder}` : c.cmd));

const quitButton = () => screen.getByRole('button', { name: /Quit|Stopping servers/ }) as HTMLButtonElement;

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  for (const f of ['/s/up', '/s/unknown', '/s/down', '/s/up2', '/s/a']) takeRequestedStop(f);
});

describe('quit flow', () => {
  it('holds each close request and asks once; Cancel and a click outside close the dialog', async () => {
    const { calls } = await mount(() => null);
    expect(calls.map((c) => [c.cmd, c.args.event])).toEqual([['plugin:event|listen', CLOSE_REQUESTED_EVENT]]);
    await requestClose();
    await requestClose();
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByRole('heading', { name: 'Quit Kettleway?' })).toBeTruthy();
    expect(screen.getByText('Are you sure you want to close Kettleway? This will stop any running servers.')).toBeTruthy();
    expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual(['Cancel', 'Quit']);
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    await requestClose();
    const overlay = document.querySelector('.modal-overlay')!;
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    expect(screen.queryByRole('dialog')).toBeNull();
    // The window was never closed by the page itself.
    expect(names(calls)).toEqual([]);
  });

  it('stops the running known servers, also one whose check failed, then destroys the window', async () => {
    const stops = deferred<null>();
    const { calls } = await mount((cmd, args) => {
      if (cmd === 'get_known_servers') return ['/s/up', '/s/unknown', '/s/down', '/s/up2'];
      if (cmd === 'is_server_running') {
        if (args.folder === '/s/unknown') return Promise.reject('Failed to lock state');
        return args.folder !== '/s/down';
      }
      if (cmd === 'stop_server') return args.folder === '/s/up2' ? Promise.reject('Server is not running') : stops.promise;
      return null;
    });
    await requestClose();
    fireEvent.click(quitButton());
    await settle();
    expect(quitButton().textContent).toBe('Stopping servers...');
    expect(quitButton().getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByRole('button', { name: 'Cancel' }).getAttribute('aria-disabled')).toBe('true');
    // Neither Cancel nor a click outside nor another close request changes anything now.
    const overlay = document.querySelector('.modal-overlay')!;
    fireEvent.mouseDown(overlay);
    fireEvent.click(overlay);
    await requestClose();
    expect(screen.getByRole('dialog')).toBeTruthy();
    expect(names(calls)).toEqual([
      'get_known_servers',
      'is_server_running /s/up',
      'is_server_running /s/unknown',
      'is_server_running /s/down',
      'is_server_running /s/up2',
      'stop_server /s/up',
      'stop_server /s/unknown',
      'stop_server /s/up2',
    ]);
    expect(['/s/up', '/s/unknown', '/s/down', '/s/up2'].map((f) => takeRequestedStop(f))).toEqual([true, true, false, true]);
    await act(async () => stops.resolve(null));
    expect(names(calls).at(-1)).toBe('plugin:window|destroy');
  });

  it.each([
    ['no known server runs', () => false, 0],
    ['the known servers cannot be read', null, 0],
    ['a stop takes longer than 8 seconds', () => true, 8000],
  ])('%s: the window is destroyed after %s ms', async (_name, running, after) => {
    const { calls } = await mount((cmd) => {
      if (cmd === 'get_known_servers') return running ? ['/s/a'] : Promise.reject('no settings');
      if (cmd === 'is_server_running') return running!();
      if (cmd === 'stop_server') return new Promise(() => {});
      return null;
    });
    await requestClose();
    fireEvent.click(quitButton());
    await settle();
    const destroyed = () => names(calls).includes('plugin:window|destroy');
    if (after > 0) {
      await act(async () => vi.advanceTimersByTime(after - 1));
      expect(destroyed()).toBe(false);
      await act(async () => vi.advanceTimersByTime(1));
    }
    await settle();
    expect(destroyed()).toBe(true);
    expect(names(calls).includes('stop_server /s/a')).toBe(after > 0);
  });

  it('stays in its stopping state when the window cannot be destroyed', async () => {
    await mount((cmd) => {
      if (cmd === 'get_known_servers') return [];
      if (cmd === 'plugin:window|destroy') return Promise.reject('window main not found');
      return null;
    });
    await requestClose();
    fireEvent.click(quitButton());
    await settle();
    await settle();
    expect(quitButton().textContent).toBe('Stopping servers...');
  });

  it('stops holding close requests when it goes away', async () => {
    const { calls, view } = await mount(() => null);
    view.unmount();
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:event|listen', 'plugin:event|unlisten']);
  });
});
