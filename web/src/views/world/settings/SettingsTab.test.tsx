import { act, cleanup, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { notices } from '../../../shell/notices/notices';
import { selectedServer } from '../../../shell/state/stores';
import { setViewState } from '../../../shell/state/viewState';
import { installCore, type Call } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';
import { addEntry } from './properties';

const FOLDER = '/srv/alpha';
beforeEach(() => selectedServer.set(FOLDER));
afterEach(() => {
  selectedServer.set(null);
  notices.set([]);
  setViewState('serverProperties.entries', undefined);
  setViewState('serverProperties.drafts', undefined);
});

function core(fail: Record<string, string> = {}) {
  let file = [
    { key: 'pvp', value: 'TRUE' },
    { key: 'difficulty', value: 'easy' },
    { key: 'motd', value: 'Hello' },
  ];
  const revisions = [{ id: 'r2', file_path: 'server.properties', saved_unix: 1_700_000_100, snapshot_file: 'b' }];
  const calls = installCore(async (cmd, args) => {
    if (fail[cmd]) throw fail[cmd];
    switch (cmd) {
      case 'get_server_properties':
        return file;
      case 'set_server_properties':
        file = args.entries as typeof file;
        return null;
      case 'list_config_revisions':
        return revisions;
      case 'diff_config_revision':
        return '  motd=Hello\n- pvp=TRUE\n+ pvp=true';
      case 'revert_config_revision':
        revisions.shift();
        file = [{ key: 'pvp', value: 'false' }];
        return null;
      default:
        return null;
    }
  });
  return calls;
}

const sent = (calls: Call[], cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

it('edits the common settings and saves the whole list in its order', async () => {
  const calls = core();
  renderAt('/world?tab=settings');
  await settle();
  const pvp = screen.getByRole('checkbox', { name: 'PvP' }) as HTMLInputElement;
  expect(pvp.checked).toBe(false);
  // Left out of the file: the game's default is what shows, and the file is not changed for it.
  const gamemode = screen.getByLabelText('Gamemode') as HTMLSelectElement;
  expect([gamemode.value, gamemode.selectedOptions[0].textContent]).toEqual(['', 'Survival (game default)']);
  expect((screen.getByLabelText('View distance') as HTMLInputElement).placeholder).toBe('10');
  fireEvent.click(pvp);
  fireEvent.change(screen.getByLabelText('Max players'), { target: { value: '30' } });
  fireEvent.change(screen.getByLabelText('Difficulty'), { target: { value: 'hard' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(sent(calls, 'set_server_properties')).toEqual([
    {
      folder: FOLDER,
      entries: [
        { key: 'pvp', value: 'true' },
        { key: 'difficulty', value: 'hard' },
        { key: 'motd', value: 'Hello' },
        { key: 'max-players', value: '30' },
      ],
    },
  ]);
  expect(screen.getByText('Saved.')).toBeTruthy();
  expect(notices.get().map((n) => n.message)).toEqual(['server.properties saved.']);
});

it('shows a failed save and keeps what was typed', async () => {
  core({ set_server_properties: 'Permission denied (os error 13)' });
  renderAt('/world?tab=settings');
  await settle();
  fireEvent.change(screen.getByLabelText('Server description (shown in the multiplayer list)'), { target: { value: 'Mine' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(screen.getByText('Permission denied (os error 13)')).toBeTruthy();
  expect((screen.getByLabelText('Server description (shown in the multiplayer list)') as HTMLInputElement).value).toBe('Mine');
  expect(screen.queryByText('Saved.')).toBeNull();
});

it('shows a revision diff by line kind, and a revert reloads the properties and the list', async () => {
  const calls = core();
  const { container } = { container: document.body };
  renderAt('/world?tab=settings');
  await settle();
  fireEvent.click(screen.getByRole('button', { name: 'View history' }));
  await settle();
  expect(sent(calls, 'list_config_revisions')).toEqual([{ folder: FOLDER, filePath: 'server.properties' }]);
  fireEvent.click(screen.getByRole('button', { name: 'View diff' }));
  await settle();
  const lines = [...container.querySelectorAll('.config-diff__line')].map((l) => [l.className.split('--')[1], l.textContent]);
  expect(lines).toEqual([
    ['context', 'motd=Hello'],
    ['del', '-pvp=TRUE'],
    ['add', '+pvp=true'],
  ]);
  fireEvent.click(screen.getByRole('button', { name: 'Revert to this' }));
  await settle();
  expect(sent(calls, 'revert_config_revision')).toEqual([{ folder: FOLDER, revisionId: 'r2' }]);
  expect(screen.getByText('No saved revisions yet.')).toBeTruthy();
  expect((screen.getByRole('checkbox', { name: 'PvP' }) as HTMLInputElement).checked).toBe(false);
  expect(screen.getByText('All properties (1) — advanced')).toBeTruthy();
});

it('keeps unsaved changes when the tab is left, for their server, until saved or discarded', async () => {
  const calls = core();
  renderAt('/world?tab=settings');
  await settle();
  const motd = () => (screen.getByLabelText('Server description (shown in the multiplayer list)') as HTMLInputElement).value;
  fireEvent.change(screen.getByLabelText('Server description (shown in the multiplayer list)'), { target: { value: 'Draft' } });
  fireEvent.click(screen.getByRole('tab', { name: 'Files' }));
  await settle();
  fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
  await settle();
  expect(motd()).toBe('Draft');
  expect(screen.getByRole('status').textContent).toContain('Unsaved changes.');
  // Another server has no draft of its own.
  await act(async () => selectedServer.set('/srv/beta'));
  await settle();
  expect(motd()).toBe('Hello');
  expect(screen.queryByText(/Unsaved changes/)).toBeNull();
  await act(async () => selectedServer.set(FOLDER));
  await settle();
  expect(motd()).toBe('Draft');
  fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
  await settle();
  expect(motd()).toBe('Hello');
  expect(sent(calls, 'set_server_properties')).toEqual([]);
  fireEvent.change(screen.getByLabelText('Server description (shown in the multiplayer list)'), { target: { value: 'Saved one' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await settle();
  expect(screen.queryByText(/Unsaved changes/)).toBeNull();
});

it('adds a new key only when it is new and not blank', () => {
  const list = [{ key: 'pvp', value: 'true' }];
  expect(addEntry(list, ' motd ', ' Hi ')).toEqual([...list, { key: 'motd', value: 'Hi' }]);
  expect(addEntry(list, 'pvp', 'false')).toBeNull();
  expect(addEntry(list, '   ', 'x')).toBeNull();
});

it("shows the game's default for a setting the file leaves out, as the Overview's Quick Settings do", async () => {
  const answers: Record<string, unknown> = {
    get_server_properties: [{ key: 'motd', value: 'Hello' }],
    list_config_revisions: [],
    get_upnp_settings: { folder: FOLDER, port: 25565, protocol: 'TCP', description: '', enabled: false },
  };
  installCore(async (cmd) => answers[cmd] ?? null);
  renderAt('/world?tab=settings');
  await settle();
  const ticked = (name: string) => (screen.getByRole('checkbox', { name }) as HTMLInputElement).checked;
  expect(['PvP', 'Whitelist', 'Online mode (require real accounts)'].map(ticked)).toEqual([true, false, true]);
  cleanup();
  renderAt('/server?tab=overview');
  const pvp = (await screen.findByRole('checkbox', { name: 'PvP' }, { timeout: 5000 })) as HTMLInputElement;
  expect([pvp.checked, ticked('Hardcore')]).toEqual([true, false]);
});
