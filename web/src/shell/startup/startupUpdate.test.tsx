import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { UPDATE_PROGRESS_EVENT, type UpdateEvent, type UpdateOffer } from '../../platform/bridge';
import { deferred, installCore, type Call } from '../../test/core';
import { checkForUpdate, dismissUpdate, installUpdate, updateState } from './startupUpdate';
import { UpdateNotice } from './startupUpdateNotice';

const OFFER: UpdateOffer = { id: 3, version: '0.5.0', currentVersion: '0.4.0', date: null, body: null };

afterEach(() => dismissUpdate());

const offered = () => updateState.set({ kind: 'available', version: OFFER.version, update: OFFER });

/**
 * A core whose download sends `events` (for handle 3, plus one for another handle) and records the
 * percentages the page showed after each; the download and the restart answer as given.
 */
function coreWithDownload(events: UpdateEvent[], download: () => unknown = () => null, restart: () => unknown = () => null) {
  const shown: number[] = [];
  const calls = installCore((cmd) => {
    if (cmd === 'plugin:updater|download_and_install') {
      window.__KETTLEWAY_EVENT__(UPDATE_PROGRESS_EVENT, { id: 99, event: 'Progress', data: { chunkLength: 500 } });
      for (const e of events) {
        window.__KETTLEWAY_EVENT__(UPDATE_PROGRESS_EVENT, { id: 3, ...e });
        const s = updateState.get();
        if (s.kind === 'downloading') shown.push(s.percent);
      }
      return download();
    }
    if (cmd === 'plugin:process|restart') return restart();
    return null;
  });
  return { calls, shown };
}

const started = (contentLength: number | null): UpdateEvent => ({ event: 'Started', data: { contentLength } });
const chunk = (chunkLength: number): UpdateEvent => ({ event: 'Progress', data: { chunkLength } });
const finished: UpdateEvent = { event: 'Finished', data: null };

const names = (calls: Call[]) => calls.map((c) => c.cmd);

describe('update check', () => {
  it('offers the version the core found, once asked', async () => {
    const calls = installCore(() => OFFER);
    await checkForUpdate();
    expect(updateState.get()).toEqual({ kind: 'available', version: '0.5.0', update: OFFER });
    expect(calls).toEqual([{ cmd: 'plugin:updater|check', args: {} }]);
  });

  it.each([
    ['nothing newer', () => null],
    [
      'a failed check',
      () => {
        throw 'Could not reach the update service';
      },
    ],
  ])('shows nothing on %s', async (_name, answer) => {
    installCore(answer);
    await checkForUpdate();
    expect(updateState.get()).toEqual({ kind: 'idle' });
  });

  it('drops an offer that comes after the root has gone', async () => {
    const answer = deferred<UpdateOffer>();
    installCore(() => answer.promise);
    let live = true;
    const checking = checkForUpdate(() => live);
    live = false;
    answer.resolve(OFFER);
    await checking;
    expect(updateState.get()).toEqual({ kind: 'idle' });
  });
});

describe('install', () => {
  it.each([
    ['a known length', [started(1000), chunk(250), chunk(250), chunk(499), finished], [0, 25, 50, 100, 100]],
    ['more bytes than announced', [started(1000), chunk(900), chunk(600)], [0, 90, 100]],
    ['no length', [started(null), chunk(4000), chunk(4000), finished], [0, 0, 0, 0]],
    ['a length of 0', [started(0), chunk(10)], [0, 0]],
  ])('counts the progress with %s, then restarts', async (_name, events, percents) => {
    offered();
    const { calls, shown } = coreWithDownload(events);
    await installUpdate();
    expect(shown).toEqual(percents);
    expect(names(calls)).toEqual([
      'plugin:event|listen',
      'plugin:updater|download_and_install',
      'plugin:event|unlisten',
      'plugin:process|restart',
    ]);
    expect(calls[1].args).toEqual({ id: 3 });
  });

  it.each([
    [
      'the download or the signature check',
      () => {
        throw 'The update was refused: the signature does not match the file';
      },
      () => null,
    ],
    [
      'the restart',
      () => null,
      () => {
        throw 'Failed to restart: Permission denied';
      },
    ],
  ])('shows the failure when %s fails', async (_name, download, restart) => {
    offered();
    coreWithDownload([started(10), chunk(5)], download, restart);
    await installUpdate();
    expect(updateState.get()).toEqual({ kind: 'error' });
  });

  it('does nothing unless an update is offered, and nothing twice', async () => {
    const release = deferred<null>();
    const calls = installCore((cmd) => (cmd === 'plugin:updater|download_and_install' ? release.promise : null));
    await installUpdate();
    expect(calls).toEqual([]);

    offered();
    const first = installUpdate();
    await installUpdate();
    release.resolve(null);
    await first;
    expect(names(calls).filter((c) => c.startsWith('plugin:updater'))).toEqual(['plugin:updater|download_and_install']);
  });
});

describe('update notice', () => {
  it('offers, shows the progress and restarts on Update', async () => {
    const release = deferred<null>();
    const calls = installCore((cmd) => {
      if (cmd !== 'plugin:updater|download_and_install') return null;
      window.__KETTLEWAY_EVENT__(UPDATE_PROGRESS_EVENT, { id: 3, ...started(200) });
      window.__KETTLEWAY_EVENT__(UPDATE_PROGRESS_EVENT, { id: 3, ...chunk(85) });
      return release.promise;
    });
    const { container } = render(<UpdateNotice />);
    expect(container.innerHTML).toBe('');
    act(() => offered());
    expect(screen.getByRole('status').textContent).toContain('A new version (0.5.0) of Kettleway is available.');

    fireEvent.click(screen.getByRole('button', { name: 'Update' }));
    await act(async () => {});
    expect(screen.getByText('Downloading update... 43%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('43');
    expect(screen.queryByRole('button')).toBeNull();

    await act(async () => release.resolve(null));
    expect(names(calls)).toContain('plugin:process|restart');
  });

  it.each([
    ['the offer', offered, 'A new version (0.5.0) of Kettleway is available.', 'Cancel'],
    ['the failure', () => updateState.set({ kind: 'error' }), 'Update failed. Please try again later.', 'Dismiss'],
  ])('%s closes with its cross', (_name, set, text, label) => {
    render(<UpdateNotice />);
    act(() => set());
    expect(screen.getByRole('status').textContent).toContain(text);
    fireEvent.click(screen.getByRole('button', { name: label }));
    expect(screen.queryByRole('status')).toBeNull();
    expect(updateState.get()).toEqual({ kind: 'idle' });
  });
});
