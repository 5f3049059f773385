// The focus through Add Server's whole flow, in the frame the page runs in: it is never on the page
// itself at any moment, from the press to the heading of the server's view.
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { HashRouter } from 'react-router';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { Frame } from '../../app/Frame';
import { activeGame, savedServerRead, selectedServer } from '../../shell/state/stores';
import { deferred } from '../../test/core';
import { watchFocus } from '../../test/focusWatch';
import { FLOW_MS } from '../../test/timeouts';
import { installRegistry } from './registry.fixture';
import { syncSelectedServer } from '../../shell/polling/loop';
import { allServers } from './serverList';
import { FOUND } from './scan.fixture';

const serverScript = deferred<void>();
vi.mock('../server/ServerPage', async (original) => {
  await serverScript.promise;
  return original();
});

beforeEach(() => {
  activeGame.set('minecraft');
  savedServerRead.set(true);
});
afterEach(() => {
  activeGame.set(null);
  selectedServer.set(null);
  allServers.set([]);
});

it.each([
  ['the Server view drawn once its script is in', false],
  // The selected-server sync reads the saved folder just as the save takes effect: the selection
  // changes, and the Servers view is drawn anew under the dialog, before the dialog closes itself.
  ['the selection changed under the dialog by the sync', true],
])(
  'keeps the focus off the page from Add Server to the heading of the server it opens: %s',
  async (_name, syncFirst) => {
    installRegistry(['/srv/a'], { picked: '/srv/old', scans: { '/srv/old': FOUND }, onDisk: new Set(['/srv/a', '/srv/old']) });
    const core = window.webkit!.messageHandlers!.kettleway!;
    const answer = core.postMessage.bind(core);
    core.postMessage = async (message) => {
      const reply = await answer(message);
      if (syncFirst && message.cmd === 'set_saved_server_folder') await syncSelectedServer();
      return reply;
    };
    window.location.hash = '#/all-servers';
    render(
      <HashRouter>
        <Frame />
      </HashRouter>,
    );
    // Pressed as a pointer does: each takes the focus first.
    const press = (el: HTMLElement) => {
      el.focus();
      fireEvent.click(el);
    };
    press(await screen.findByRole('button', { name: 'New Server' }));
    press(within(screen.getByRole('dialog')).getByRole('button', { name: 'Add a server I already have' }));
    const dialog = within(await screen.findByRole('dialog', { name: 'Add This Server' }));
    press(await dialog.findByRole('checkbox'));
    const add = dialog.getByRole('button', { name: 'Add Server' });
    add.focus();
    const focus = watchFocus();
    try {
      fireEvent.click(add);
      // The dialog is gone and the place changed while the view's script is still loading (the
      // first time it is asked for).
      await waitFor(() => expect(window.location.hash).toBe('#/server'));
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
      serverScript.resolve();
      await waitFor(() => expect(document.activeElement?.matches('main h1') && document.activeElement.textContent).toBe('Server'));
    } finally {
      focus.stop();
    }
    expect(focus.seen.join(' → ')).not.toContain('the page');
  },
  FLOW_MS,
);
