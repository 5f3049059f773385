// How the page starts: it asks where to start before its first render and fetches that view's
// script meanwhile, and it tells the program once when its first view is up.
import { act, screen, waitFor } from '@testing-library/react';
import { expect, it, vi } from 'vitest';
import { deferred, installCore } from '../test/core';
import { go, renderRoutes, wherePath } from './routes.fixture';
import { askWhereToStartEarly } from './StartRoute';
import { FIRST_VIEW_SHOWN_EVENT } from '../platform/bridge';
import { savedServerRead, selectedServer } from '../shell/state/stores';

const startQuestions = ['get_known_servers', 'get_saved_server_folder'];

it('tells the program once, when the first view is up and not before', async () => {
  savedServerRead.set(true);
  const saved = deferred<string | null>();
  const calls = installCore((cmd) => {
    if (cmd === 'get_saved_server_folder') return saved.promise;
    if (cmd === 'get_known_servers') return [];
    return null;
  });
  const reports = () => calls.filter((c) => c.cmd === 'plugin:event|emit' && c.args.event === FIRST_VIEW_SHOWN_EVENT);
  renderRoutes(['/']);
  await act(async () => {});
  expect(reports()).toEqual([]);

  await act(async () => saved.resolve(null));
  // The view's script is fetched now: on a busy machine that may take a while.
  await screen.findByRole('heading', { name: 'Create New Server' }, { timeout: 30_000 });
  expect(wherePath()).toBe('/wizard');
  // The report is the view's effect, which may run after the view is in the document.
  await waitFor(() => expect(reports()).toHaveLength(1));

  act(() => {
    go('/notifications');
  });
  await screen.findByRole('heading', { name: 'Notifications' }, { timeout: 30_000 });
  await act(async () => {});
  expect(reports()).toHaveLength(1);
});

it('asks where to start before the first render, fetches that view meanwhile, and the first start route takes the answers', async () => {
  savedServerRead.set(false);
  selectedServer.set(null);
  const saved = deferred<string | null>();
  const known = deferred<string[]>();
  const calls = installCore((cmd) => {
    if (cmd === 'get_saved_server_folder') return saved.promise;
    if (cmd === 'get_known_servers') return known.promise;
    return null;
  });
  const asked = () => calls.filter((c) => startQuestions.includes(c.cmd)).map((c) => c.cmd);
  const preload = vi.fn();
  askWhereToStartEarly(preload);
  expect(asked().sort()).toEqual(startQuestions);
  await act(async () => {
    saved.resolve('/srv/b');
    known.resolve(['/srv/a', '/srv/b']);
  });
  expect(preload.mock.calls).toEqual([['/server']]);
  // The views need not wait for the selected-server sync's own answer.
  expect([savedServerRead.get(), selectedServer.get()]).toEqual([true, '/srv/b']);

  renderRoutes(['/']);
  await act(async () => {});
  expect(wherePath()).toBe('/server');
  expect(asked()).toHaveLength(2);

  // A later visit to "/" asks again: the servers may have changed since.
  act(() => {
    go('/');
  });
  await act(async () => {});
  expect(asked()).toHaveLength(4);
});

it('never takes the person away from a place they chose while the answer was on its way', async () => {
  savedServerRead.set(true);
  const saved = deferred<string | null>();
  installCore((cmd) => {
    if (cmd === 'get_saved_server_folder') return saved.promise;
    if (cmd === 'get_known_servers') return [];
    return null;
  });
  window.location.hash = '#/';
  renderRoutes(['/']);
  await act(async () => {});
  // A link pressed meanwhile: the address is the person's choice before its view is drawn.
  window.location.hash = '#/world';
  await act(async () => saved.resolve(null));
  await act(async () => {});
  expect(wherePath()).toBe('/');
  window.location.hash = '';
});
