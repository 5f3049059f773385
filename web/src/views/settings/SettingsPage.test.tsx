import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activeGame, selectedServer, serverRunning } from '../../shell/state/stores';
import { actions, installRegistry } from '../servers/registry.fixture';
import { renderAt, settle } from '../../app/render.fixture';
import { pressEnter } from '../../test/typing';
import { announcement } from '../../ui/announce';

afterEach(() => {
  vi.useRealTimers();
  activeGame.set(null);
  selectedServer.set(null);
  serverRunning.set(false);
});

const tabNames = () => screen.getAllByRole('tab').map((t) => t.textContent);
const selectedTab = () => screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')?.textContent;
const panel = () => within(screen.getByRole('tabpanel'));

function openServerTab(folder: string | null, init = {}) {
  const core = installRegistry(folder ? [folder] : [], { saved: folder ?? '', ...init });
  selectedServer.set(folder);
  const page = renderAt('/settings');
  fireEvent.click(screen.getByRole('tab', { name: 'Server' }));
  return { ...core, ...page };
}

it('opens on its first tab, with the five tabs inline', () => {
  installRegistry([]);
  renderAt('/settings');
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Settings');
  expect(tabNames()).toEqual(['AI Provider', 'Console', 'Notifications', 'Advanced', 'Server']);
  expect(selectedTab()).toBe('AI Provider');
});

describe('Advanced, Game', () => {
  it.each([
    ['minecraft', 'Minecraft'],
    ['rust', 'Rust'],
  ] as const)('names the active game %s', (game, label) => {
    activeGame.set(game);
    renderAt('/settings');
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    expect(panel().getByText(`Kettleway is currently managing ${label} servers.`)).toBeTruthy();
  });

  it('leads to the game selection', () => {
    const page = renderAt('/settings');
    fireEvent.click(screen.getByRole('tab', { name: 'Advanced' }));
    fireEvent.click(panel().getByRole('button', { name: 'Switch game…' }));
    expect(page.where()).toBe('/select-game');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Select a Game');
  });
});

describe('Server', () => {
  it('needs a current server', () => {
    openServerTab(null);
    expect(panel().getByText('No server folder selected.')).toBeTruthy();
    expect(panel().queryByRole('button')).toBeNull();
  });

  it('renames the folder to the trimmed name and comes back on this tab with "Renamed." for 2 seconds', async () => {
    const { reg, calls } = openServerTab('/srv/Alpha');
    const field = () => panel().getByRole('textbox', { name: 'Server folder name' }) as HTMLInputElement;
    const button = () => panel().getByRole('button', { name: 'Rename' }) as HTMLButtonElement;
    expect(field().value).toBe('Alpha');
    fireEvent.change(field(), { target: { value: '   ' } });
    expect(button().disabled).toBe(true);
    fireEvent.change(field(), { target: { value: '  Survival World ' } });
    expect(button().disabled).toBe(false);

    vi.useFakeTimers();
    fireEvent.click(button());
    await settle();
    expect(actions(calls)).toEqual([['rename_server_folder', { folder: '/srv/Alpha', newName: 'Survival World' }]]);
    expect(selectedServer.get()).toBe('/srv/Survival World');
    expect(reg.saved).toBe('/srv/Survival World');
    // The view was rebuilt for the renamed server, still on the Server tab.
    expect(selectedTab()).toBe('Server');
    expect(field().value).toBe('Survival World');
    expect(panel().getByText('Renamed.')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1900));
    expect(panel().queryByText('Renamed.')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(100));
    expect(panel().queryByText('Renamed.')).toBeNull();
  });

  it('answers a rename to the name the folder has, and sends nothing', async () => {
    const { calls } = openServerTab('/srv/Alpha');
    fireEvent.change(panel().getByRole('textbox'), { target: { value: ' Alpha ' } });
    fireEvent.click(panel().getByRole('button', { name: 'Rename' }));
    await settle();
    expect(panel().getByText('The folder is already named Alpha.')).toBeTruthy();
    expect(announcement.get()).toBe('The folder is already named Alpha.');
    expect(actions(calls)).toEqual([]);
    fireEvent.change(panel().getByRole('textbox'), { target: { value: 'Alph' } });
    expect(panel().queryByText('The folder is already named Alpha.')).toBeNull();
  });

  it('shows a refused rename and stays on the server', async () => {
    const { calls } = openServerTab('/srv/Alpha', { fail: { rename_server_folder: 'A folder named "Beta" already exists there.' } });
    fireEvent.change(panel().getByRole('textbox'), { target: { value: 'Beta' } });
    fireEvent.click(panel().getByRole('button', { name: 'Rename' }));
    await settle();
    expect(panel().getByText('A folder named "Beta" already exists there.')).toBeTruthy();
    expect(panel().queryByText('Renamed.')).toBeNull();
    expect(selectedServer.get()).toBe('/srv/Alpha');
    expect(actions(calls)).toHaveLength(1);
  });

  it('while the server runs, keeps rename and delete closed and says why', () => {
    serverRunning.set(true);
    openServerTab('/srv/Alpha');
    expect((panel().getByRole('textbox') as HTMLInputElement).disabled).toBe(true);
    expect((panel().getByRole('button', { name: 'Rename' }) as HTMLButtonElement).disabled).toBe(true);
    expect(panel().getByText('Stop the server before renaming its folder.')).toBeTruthy();
    expect((panel().getByRole('button', { name: 'Delete Server' }) as HTMLButtonElement).disabled).toBe(true);
    expect(panel().getByRole('link', { name: 'Server page' }).getAttribute('href')).toBe('/server');
    act(() => serverRunning.set(false));
    expect((panel().getByRole('button', { name: 'Delete Server' }) as HTMLButtonElement).disabled).toBe(false);
  });

  it('forgets the current server, clears the selection and opens the server list', async () => {
    const { reg, calls, where } = openServerTab('/srv/Alpha');
    fireEvent.click(panel().getByRole('button', { name: 'Forget Server' }));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByRole('heading').textContent).toBe('Forget Server');
    expect(
      dialog.getByText("Unlink this server from Kettleway? This won't delete any files. The server folder stays on disk exactly as it is."),
    ).toBeTruthy();
    fireEvent.click(dialog.getByRole('button', { name: 'Forget Server' }));
    await settle();
    expect(actions(calls)).toEqual([
      ['remove_known_server', { folder: '/srv/Alpha' }],
      ['set_saved_server_folder', { folder: '' }],
    ]);
    expect(reg.onDisk.has('/srv/Alpha')).toBe(true);
    expect(selectedServer.get()).toBeNull();
    expect(where()).toBe('/all-servers');
  });

  it('shows a failed forget in its dialog', async () => {
    const { calls, where } = openServerTab('/srv/Alpha', { fail: { set_saved_server_folder: 'Disk full (os error 28)' } });
    fireEvent.click(panel().getByRole('button', { name: 'Forget Server' }));
    fireEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Forget Server' }));
    await settle();
    expect(within(screen.getByRole('dialog')).getByRole('alert').textContent).toBe('Disk full (os error 28)');
    expect(actions(calls).map(([cmd]) => cmd)).toEqual(['remove_known_server', 'set_saved_server_folder']);
    expect(where()).toBe('/settings');
  });

  describe('Farlink', () => {
    const farlink = () =>
      panel().getByRole('checkbox', { name: 'Allow remote control of this server from the website' }) as HTMLInputElement;

    it.each([
      ['off, turned on', false, true],
      ['on, turned off', true, false],
    ])('shows the stored switch (%s) and stores the change', async (_, stored, wanted) => {
      const { reg, calls } = openServerTab('/srv/Alpha', { farlink: { '/srv/Alpha': stored } });
      // Not known before the core has answered: no change can be made meanwhile.
      expect(farlink().disabled).toBe(true);
      await settle();
      expect(farlink().checked).toBe(stored);
      expect(farlink().disabled).toBe(false);
      fireEvent.click(farlink());
      await settle();
      expect(actions(calls)).toEqual([['set_farlink_enabled', { folder: '/srv/Alpha', enabled: wanted }]]);
      expect(reg.farlink['/srv/Alpha']).toBe(wanted);
      expect(farlink().checked).toBe(wanted);
    });

    it('shows a refused save beside the switch, which keeps what is stored', async () => {
      openServerTab('/srv/Alpha', { fail: { set_farlink_enabled: 'Permission denied (os error 13)' } });
      await settle();
      fireEvent.click(farlink());
      await settle();
      const section = within(panel().getByRole('region', { name: 'Farlink' }));
      expect(section.getByText('Permission denied (os error 13)')).toBeTruthy();
      expect(farlink().checked).toBe(false);
      expect(farlink().disabled).toBe(false);
    });

    it('says when the stored switch cannot be read, and offers no change', async () => {
      openServerTab('/srv/Alpha', { fail: { get_farlink_enabled: 'poisoned lock: another task failed inside' } });
      await settle();
      expect(panel().getByText("Couldn't read whether Farlink is on: poisoned lock: another task failed inside")).toBeTruthy();
      expect(farlink().disabled).toBe(true);
    });
  });

  describe('delete', () => {
    const openDelete = () => {
      fireEvent.click(panel().getByRole('button', { name: 'Delete Server' }));
      const dialog = within(screen.getByRole('dialog'));
      return {
        dialog,
        field: dialog.getByPlaceholderText('Delete') as HTMLInputElement,
        confirm: () => dialog.getByRole('button', { name: /Delete Permanently|Deleting\.\.\./ }) as HTMLButtonElement,
      };
    };

    it.each([
      ['', false],
      ['delete', false],
      ['DELETE', false],
      [' Delete', false],
      ['Delete ', false],
      ['Delete', true],
    ])('with %j typed the button is enabled: %s', (typed, enabled) => {
      openServerTab('/srv/Alpha');
      const { field, confirm } = openDelete();
      fireEvent.change(field, { target: { value: typed } });
      expect(confirm().disabled).toBe(!enabled);
    });

    it('names its field by what to type, asks its question as its description, and answers a wrong word', () => {
      openServerTab('/srv/Alpha');
      const { dialog, field, confirm } = openDelete();
      fireEvent.change(field, { target: { value: 'nope' } });
      expect(dialog.getByRole('textbox', { name: 'Type Delete to confirm.' })).toBe(field);
      expect(
        screen.getByRole('dialog', {
          description:
            'This will permanently delete /srv/Alpha and everything inside it, including the world, mods, backups, and all other server files. This cannot be undone.',
        }),
      ).toBeTruthy();
      pressEnter(field);
      expect(dialog.getByRole('alert').textContent).toBe('Nothing was deleted: type Delete to confirm.');
      expect(confirm().disabled).toBe(true);
      fireEvent.change(field, { target: { value: 'Delete' } });
      expect(dialog.queryByRole('alert')).toBeNull();
    });

    it('deletes, forgets and clears the selection in that order, then opens the server list', async () => {
      const { reg, calls, where } = openServerTab('/srv/Alpha');
      expect(panel().getByText('/srv/Alpha')).toBeTruthy();
      const { dialog, field, confirm } = openDelete();
      expect(dialog.getByRole('heading').textContent).toBe('Delete server?');
      expect(dialog.getByText(/^This will permanently delete/).textContent).toBe(
        'This will permanently delete /srv/Alpha and everything inside it, including the world, mods, backups, and all other server files. This cannot be undone.',
      );
      fireEvent.change(field, { target: { value: 'Delete' } });
      fireEvent.click(confirm());
      expect(confirm().textContent).toBe('Deleting...');
      await settle();
      expect(actions(calls)).toEqual([
        ['delete_server', { folder: '/srv/Alpha' }],
        ['remove_known_server', { folder: '/srv/Alpha' }],
        ['set_saved_server_folder', { folder: '' }],
      ]);
      expect(reg.onDisk.has('/srv/Alpha')).toBe(false);
      expect(reg.known).toEqual([]);
      expect(selectedServer.get()).toBeNull();
      expect(where()).toBe('/all-servers');
      expect(screen.queryByRole('dialog')).toBeNull();
    });

    it('stops at the first failure and shows it; Cancel empties the field', async () => {
      const { calls } = openServerTab('/srv/Alpha', { fail: { delete_server: 'Directory not empty (os error 39)' } });
      const first = openDelete();
      fireEvent.change(first.field, { target: { value: 'Delete' } });
      fireEvent.click(first.confirm());
      await settle();
      expect(first.dialog.getByRole('alert').textContent).toBe('Directory not empty (os error 39)');
      expect(first.confirm().disabled).toBe(false);
      expect(actions(calls)).toEqual([['delete_server', { folder: '/srv/Alpha' }]]);
      expect(selectedServer.get()).toBe('/srv/Alpha');

      fireEvent.click(first.dialog.getByRole('button', { name: 'Cancel' }));
      expect(screen.queryByRole('dialog')).toBeNull();
      const again = openDelete();
      expect(again.field.value).toBe('');
      expect(again.dialog.queryByRole('alert')).toBeNull();
    });
  });
});
