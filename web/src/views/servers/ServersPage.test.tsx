import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Frame } from '../../app/Frame';
import { serverErrors, setServerError } from '../../shell/state/serverErrors';
import { crashNotices, raiseCrashNotice } from '../../shell/notices/crashNotice';
import { notices, pushNotice } from '../../shell/notices/notices';
import { activeGame, selectedServer } from '../../shell/state/stores';
import { actions, installRegistry } from './registry.fixture';
import { renderAt, settle } from '../../app/render.fixture';
import { allServers } from './serverList';
import { announcement } from '../../ui/announce';
import { watchFocus } from '../../test/focusWatch';

beforeEach(() => activeGame.set('minecraft'));
afterEach(() => {
  vi.useRealTimers();
  activeGame.set(null);
  selectedServer.set(null);
  allServers.set([]);
  serverErrors.set(new Map());
});

const cards = () => screen.queryAllByRole('article').map((a) => a.getAttribute('aria-label'));

async function openForget(name: string) {
  fireEvent.click(screen.getByRole('button', { name: `More actions for ${name}` }));
  fireEvent.click(screen.getByRole('menuitem', { name: 'Forget Server' }));
  return screen.getByRole('dialog');
}

it('shows each server with its software and folder', async () => {
  installRegistry(['/home/u/servers/Alpha', '/home/u/servers/Beta'], {
    info: { '/home/u/servers/Beta': { platform: 'Vanilla', version: null } },
  });
  renderAt('/all-servers');
  await settle();
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Servers');
  expect(cards()).toEqual(['Alpha', 'Beta']);
  const beta = within(screen.getByRole('article', { name: 'Beta' }));
  expect(beta.getByText('Vanilla')).toBeTruthy();
  expect(beta.getByText('/home/u/servers/Beta')).toBeTruthy();
  expect(within(screen.getByRole('article', { name: 'Alpha' })).getByText('Paper 1.21.4')).toBeTruthy();
  expect(screen.queryByText('No servers are here! Want to create one?')).toBeNull();
  expect(screen.getByRole('button', { name: 'New Server' })).toBeTruthy();
});

it('says so when no server of the active game is known', async () => {
  installRegistry(['/srv/Rusty'], { games: { '/srv/Rusty': 'rust' } });
  renderAt('/all-servers');
  await settle();
  expect(cards()).toEqual([]);
  expect(screen.getByText('No servers are here! Want to create one?')).toBeTruthy();
  expect(screen.getByRole('button', { name: 'New Server' })).toBeTruthy();
});

it('follows the registry every 3 seconds and when the game changes', async () => {
  vi.useFakeTimers();
  const { reg } = installRegistry(['/srv/A'], { games: { '/srv/R': 'rust' } });
  renderAt('/all-servers');
  await settle();
  expect(cards()).toEqual(['A']);
  reg.known.push('/srv/R', '/srv/B');
  reg.onDisk.add('/srv/R').add('/srv/B');
  await act(async () => vi.advanceTimersByTime(2900));
  expect(cards()).toEqual(['A']);
  await act(async () => vi.advanceTimersByTime(100));
  await settle();
  expect(cards()).toEqual(['A', 'B']);
  act(() => activeGame.set('rust'));
  await settle();
  expect(cards()).toEqual(['R']);
});

it('forgets a server after asking, and keeps the dialog open with the failure', async () => {
  const { reg, calls } = installRegistry(['/srv/Alpha', '/srv/Beta'], { fail: { remove_known_server: 'Permission denied (os error 13)' } });
  selectedServer.set('/srv/Beta');
  renderAt('/all-servers');
  await settle();
  const dialog = await openForget('Alpha');
  expect(within(dialog).getByRole('heading').textContent).toBe('Forget Server');
  // The question is the dialog's description: a screen reader says it with the title.
  expect(screen.getByRole('dialog', { name: 'Forget Server', description: /^Unlink Alpha from Kettleway\?/ })).toBe(dialog);
  expect(dialog.textContent).toContain(
    "Unlink Alpha from Kettleway? This won't delete any files. The server folder stays on disk exactly as it is.",
  );
  expect(dialog.textContent).toContain('"Add a server I already have"');

  fireEvent.click(within(dialog).getByRole('button', { name: 'Forget Server' }));
  await settle();
  expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('Permission denied (os error 13)');

  delete reg.fail.remove_known_server;
  fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget Server' }));
  await settle();
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(cards()).toEqual(['Beta']);
  expect(reg.onDisk.has('/srv/Alpha')).toBe(true);
  // Another server was current: the selection stays.
  expect(actions(calls)).toEqual([
    ['remove_known_server', { folder: '/srv/Alpha' }],
    ['remove_known_server', { folder: '/srv/Alpha' }],
  ]);
  expect(selectedServer.get()).toBe('/srv/Beta');
});

it('after a forget from a card, the focus goes to the card in its place and the answer is said', async () => {
  installRegistry(['/srv/Alpha', '/srv/Beta']);
  renderAt('/all-servers');
  await settle();
  announcement.set('');
  const dialog = await openForget('Alpha');
  fireEvent.click(within(dialog).getByRole('button', { name: 'Forget Server' }));
  await settle();
  await settle();
  expect(cards()).toEqual(['Beta']);
  expect(document.activeElement).toBe(screen.getByRole('button', { name: 'More actions for Beta' }));
  expect(announcement.get()).toBe('Alpha was forgotten. Its folder stays on disk.');
});

it('clears the selection when the forgotten server is the current one; Cancel changes nothing', async () => {
  const { reg, calls } = installRegistry(['/srv/Alpha'], { saved: '/srv/Alpha' });
  selectedServer.set('/srv/Alpha');
  renderAt('/all-servers');
  await settle();
  fireEvent.click(within(await openForget('Alpha')).getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).toBeNull();
  expect(actions(calls)).toEqual([]);

  fireEvent.click(within(await openForget('Alpha')).getByRole('button', { name: 'Forget Server' }));
  await settle();
  expect(actions(calls)).toEqual([
    ['remove_known_server', { folder: '/srv/Alpha' }],
    ['set_saved_server_folder', { folder: '' }],
  ]);
  expect(selectedServer.get()).toBeNull();
  expect(reg.saved).toBe('');
  expect(screen.getByText('No servers are here! Want to create one?')).toBeTruthy();
});

it('opens a server on its dashboard once it is stored as the selected one', async () => {
  const { reg, calls } = installRegistry(['/srv/Alpha', '/srv/Beta']);
  const page = renderAt('/all-servers');
  await settle();
  fireEvent.click(within(screen.getByRole('article', { name: 'Beta' })).getByRole('button', { name: 'Dashboard' }));
  await settle();
  // The Server page it opens reads what it shows; the only change sent is the selection.
  expect(actions(calls).filter(([cmd]) => !cmd.startsWith('get_'))).toEqual([['set_saved_server_folder', { folder: '/srv/Beta' }]]);
  expect(reg.saved).toBe('/srv/Beta');
  expect(selectedServer.get()).toBe('/srv/Beta');
  expect(page.where()).toBe('/server');
});

it('stays on the list and says why when the selection cannot be stored', async () => {
  installRegistry(['/srv/Alpha'], { fail: { set_saved_server_folder: 'Read-only file system (os error 30)' } });
  const page = renderAt('/all-servers');
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'Dashboard' }));
  await settle();
  expect(page.where()).toBe('/all-servers');
  expect(selectedServer.get()).toBeNull();
  expect(screen.getByText('Read-only file system (os error 30)')).toBeTruthy();
  // Said as well: the button stays where it was, and a screen reader hears why nothing opened.
  expect(announcement.get()).toBe("Couldn't open Alpha: Read-only file system (os error 30)");
});

// Each failure is said once on All Servers, where the person pressed: the title bar's own at the
// title bar (the selected server's card may lie below the fold), a card's on that card, the
// selected server's card too; Dismiss takes it away.
it("on All Servers the title bar's failure shows at the title bar, a card's on the card, and Dismiss takes each away", async () => {
  const WHY = 'Java 21 is required';
  installRegistry(['/srv/Alpha', '/srv/Beta'], { fail: { start_server: WHY } });
  selectedServer.set('/srv/Alpha');
  render(
    <MemoryRouter initialEntries={['/all-servers']}>
      <Frame />
    </MemoryRouter>,
  );
  await settle();
  const card = () => within(screen.getByRole('article', { name: 'Alpha' }));
  const atTitleBar = () => document.querySelector<HTMLElement>('.titlebar-error');

  fireEvent.click(document.querySelector<HTMLButtonElement>('.power-button')!);
  await settle();
  expect(atTitleBar()?.textContent).toContain(WHY);
  expect(card().queryByText(WHY)).toBeNull();
  fireEvent.click(within(atTitleBar()!).getByRole('button', { name: 'Dismiss' }));
  expect(atTitleBar()).toBeNull();
  expect(serverErrors.get().has('/srv/Alpha')).toBe(false);

  fireEvent.click(card().getByRole('button', { name: 'Start' }));
  await settle();
  expect(screen.getByRole('article', { name: 'Alpha' }).querySelector('.server-failure')?.textContent).toContain(WHY);
  expect(atTitleBar()).toBeNull();
  fireEvent.click(card().getByRole('button', { name: 'Dismiss' }));
  expect(card().queryByText(WHY)).toBeNull();
  expect(serverErrors.get().has('/srv/Alpha')).toBe(false);
});

describe('the focus after a forget from a card', () => {
  it.each([
    // The next card's, not the one after it.
    ['the first of three', ['/srv/Alpha', '/srv/Beta', '/srv/Gamma'], null, 'Alpha', 'More actions for Beta'],
    ['the last of three', ['/srv/Alpha', '/srv/Beta', '/srv/Gamma'], null, 'Gamma', 'New Server'],
    // Its selection cleared, the view is rebuilt under the dialog.
    ['the selected one', ['/srv/Alpha', '/srv/Beta', '/srv/Gamma'], '/srv/Alpha', 'Alpha', 'More actions for Beta'],
  ])('forgetting %s goes to the card in its place', async (_what, folders, selected, forgot, to) => {
    installRegistry(folders, selected ? { saved: selected } : {});
    if (selected) selectedServer.set(selected);
    renderAt('/all-servers');
    await settle();
    const confirm = within(await openForget(forgot)).getByRole('button', { name: 'Forget Server' });
    const focus = watchFocus();
    try {
      fireEvent.click(confirm);
      await settle();
      await settle();
    } finally {
      focus.stop();
    }
    expect(cards()).not.toContain(forgot);
    expect(document.activeElement).toBe(screen.getByRole('button', { name: to }));
    // Nor on the page meanwhile, while the view is drawn anew and the list read again.
    expect(focus.seen.join(' → ')).not.toContain('the page');
  });
});

it("a forgotten server's notices and failures go with it; another server's stay", async () => {
  installRegistry(['/srv/Alpha', '/srv/Beta']);
  renderAt('/all-servers');
  await settle();
  act(() => {
    raiseCrashNotice('boom', '/srv/Alpha');
    raiseCrashNotice('bang', '/srv/Beta');
    pushNotice('warning', 'Alpha: restore rolled back.', { sticky: true, folder: '/srv/Alpha' });
    pushNotice('warning', 'Beta: restore rolled back.', { sticky: true, folder: '/srv/Beta' });
    setServerError('/srv/Alpha', 'Alpha failed to start.');
  });
  fireEvent.click(within(await openForget('Alpha')).getByRole('button', { name: 'Forget Server' }));
  await settle();
  expect(crashNotices.get().map((n) => n.folder)).toEqual(['/srv/Beta']);
  expect(notices.get().map((n) => n.message)).toEqual(['Beta: restore rolled back.']);
  expect(serverErrors.get().has('/srv/Alpha')).toBe(false);
  act(() => {
    crashNotices.set([]);
    notices.set([]);
  });
});
