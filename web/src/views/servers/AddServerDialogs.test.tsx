import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { activeGame, selectedServer } from '../../shell/state/stores';
import { FLOW_MS } from '../../test/timeouts';
import { actions, installRegistry } from './registry.fixture';
import { renderAt, settle } from '../../app/render.fixture';
import { allServers } from './serverList';
import { FOUND } from './scan.fixture';

beforeEach(() => activeGame.set('minecraft'));
afterEach(() => {
  activeGame.set(null);
  selectedServer.set(null);
  allServers.set([]);
});

const BARE = { platform: 'unknown', mc_version: null, jar_path: null, has_world: false, confidence: 'low', eula_accepted: false };
const NEOFORGE = {
  platform: 'neoforge',
  mc_version: '1.20.4',
  jar_path: '/srv/neo/libraries/net/neoforged/neoforge/20.4.80/unix_args.txt',
  has_world: true,
  confidence: 'high',
  eula_accepted: true,
};

async function openImport() {
  fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
  const choice = screen.getByRole('dialog');
  expect(within(choice).getByText('Point Kettleway at a server you already have, or set up a brand new one.')).toBeTruthy();
  fireEvent.click(within(choice).getByRole('button', { name: 'Add a server I already have' }));
  await settle();
}

it(
  'adopts a scanned folder, then selects and opens it',
  async () => {
    const { reg, calls } = installRegistry([], { picked: '/srv/old', scans: { '/srv/old': FOUND } });
    const page = renderAt('/all-servers');
    await settle();
    await openImport();
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText('/srv/old')).toBeTruthy();
    expect((dialog.getByLabelText('Platform') as HTMLSelectElement).value).toBe('paper');
    expect((dialog.getByLabelText('Minecraft version') as HTMLInputElement).value).toBe('1.20.4');
    expect(dialog.queryByText(/confidently/)).toBeNull();
    const add = dialog.getByRole('button', { name: 'Add Server' }) as HTMLButtonElement;
    expect(add.disabled).toBe(true);
    expect(dialog.getByText('To add it, accept the Minecraft EULA.')).toBeTruthy();
    fireEvent.click(dialog.getByRole('checkbox'));
    expect(dialog.queryByText(/^To add it/)).toBeNull();
    fireEvent.change(dialog.getByLabelText('Minecraft version'), { target: { value: ' 1.20.6 ' } });
    fireEvent.click(add);
    await settle();
    expect(
      actions(calls)
        .filter(([c]) => c !== 'plugin:dialog|open')
        .slice(0, 3),
    ).toEqual([
      ['scan_existing_install', { folder: '/srv/old' }],
      ['import_existing_server', { folder: '/srv/old', platform: 'paper', mcVersion: '1.20.6' }],
      ['set_saved_server_folder', { folder: '/srv/old' }],
    ]);
    expect(reg.saved).toBe('/srv/old');
    expect(selectedServer.get()).toBe('/srv/old');
    expect(page.where()).toBe('/server');
  },
  FLOW_MS,
);

it(
  'takes a NeoForge server as one, and asks nothing of an EULA its eula.txt already accepts',
  async () => {
    const { calls } = installRegistry([], { picked: '/srv/neo', scans: { '/srv/neo': NEOFORGE } });
    renderAt('/all-servers');
    await settle();
    await openImport();
    const dialog = within(screen.getByRole('dialog'));
    const platform = dialog.getByLabelText('Platform') as HTMLSelectElement;
    expect(platform.value).toBe('neoforge');
    expect(platform.selectedOptions[0].textContent).toBe('NeoForge');
    expect(dialog.queryByRole('checkbox')).toBeNull();
    expect(dialog.getByText("This folder's eula.txt already accepts the Minecraft EULA.")).toBeTruthy();
    expect(dialog.queryByText(/^To add it/)).toBeNull();
    fireEvent.click(dialog.getByRole('button', { name: 'Add Server' }));
    await settle();
    expect(actions(calls).find(([c]) => c === 'import_existing_server')).toEqual([
      'import_existing_server',
      { folder: '/srv/neo', platform: 'neoforge', mcVersion: '1.20.4' },
    ]);
  },
  FLOW_MS,
);

it(
  'warns about a bare folder and keeps the form on a failed import',
  async () => {
    installRegistry([], {
      picked: '/srv/empty',
      scans: { '/srv/empty': BARE },
      fail: { import_existing_server: 'No server jar found in that folder.' },
    });
    const page = renderAt('/all-servers');
    await settle();
    await openImport();
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByText(/Couldn't confidently identify this install/)).toBeTruthy();
    expect(dialog.getByText('No server jar found in that folder.')).toBeTruthy();
    expect(dialog.getByText('No world folder found yet - this looks like a fresh, never-started install.')).toBeTruthy();
    expect((dialog.getByLabelText('Platform') as HTMLSelectElement).value).toBe('vanilla');
    const add = dialog.getByRole('button', { name: 'Add Server' }) as HTMLButtonElement;
    expect(dialog.getByText('To add it, enter the Minecraft version this server runs and accept the Minecraft EULA.')).toBeTruthy();
    fireEvent.click(dialog.getByRole('checkbox'));
    expect(add.disabled).toBe(true);
    expect(dialog.getByText('To add it, enter the Minecraft version this server runs.')).toBeTruthy();
    fireEvent.change(dialog.getByLabelText('Minecraft version'), { target: { value: '1.21.1' } });
    fireEvent.click(add);
    await settle();
    expect(dialog.getAllByText('No server jar found in that folder.')).toHaveLength(2);
    expect((dialog.getByLabelText('Minecraft version') as HTMLInputElement).value).toBe('1.21.1');
    expect(add.disabled).toBe(false);
    expect(page.where()).toBe('/all-servers');
  },
  FLOW_MS,
);

it(
  'opens the wizard from the choice',
  async () => {
    installRegistry(['/srv/A']);
    const page = renderAt('/all-servers');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'New Server' }));
    fireEvent.click(screen.getByRole('button', { name: 'Create New Server' }));
    await settle();
    expect(page.where()).toBe('/wizard');
  },
  FLOW_MS,
);

it(
  'clones a stopped server into a chosen folder, and refuses while it runs',
  async () => {
    const { calls } = installRegistry(['/srv/Alpha', '/srv/Beta'], { running: { '/srv/Beta': true }, picked: '/backup' });
    const page = renderAt('/all-servers');
    // Each step waits for what it brings about: the cards with their running state, the folder
    // chosen, the server view opened.
    const betaCard = await screen.findByRole('article', { name: 'Beta' });
    const beta = within(betaCard).getByRole('button', { name: 'Clone' }) as HTMLButtonElement;
    await waitFor(() => expect([beta.disabled, beta.title]).toEqual([true, 'Stop the server to clone it']));
    fireEvent.click(within(screen.getByRole('article', { name: 'Alpha' })).getByRole('button', { name: 'Clone' }));
    const dialog = within(screen.getByRole('dialog'));
    expect(dialog.getByRole('heading').textContent).toBe('Clone "Alpha"');
    expect((dialog.getByLabelText('New server name') as HTMLInputElement).value).toBe('Alpha Copy');
    expect(dialog.getByText('No folder selected yet. Click above to choose where the clone goes.')).toBeTruthy();
    const clone = dialog.getByRole('button', { name: 'Clone Server' }) as HTMLButtonElement;
    expect(clone.disabled).toBe(true);
    fireEvent.click(dialog.getByRole('button', { name: 'Choose Parent Folder' }));
    await dialog.findByText('/backup');
    await waitFor(() => expect(clone.disabled).toBe(false));
    fireEvent.click(dialog.getByLabelText('Template (fresh world)'));
    fireEvent.click(clone);
    await waitFor(() => expect(page.where()).toBe('/server'));
    expect(
      actions(calls)
        .filter(([c]) => !c.startsWith('plugin:'))
        .slice(0, 2),
    ).toEqual([
      ['clone_server', { sourceFolder: '/srv/Alpha', parentFolder: '/backup', name: 'Alpha Copy', cloneWorld: false }],
      ['set_saved_server_folder', { folder: '/backup/Alpha Copy' }],
    ]);
    expect(selectedServer.get()).toBe('/backup/Alpha Copy');
    expect(page.where()).toBe('/server');
  },
  FLOW_MS,
);

it(
  'shows a failed clone in the dialog and keeps it open',
  async () => {
    installRegistry(['/srv/Alpha'], {
      picked: '/srv',
      fail: { clone_server: '/srv/Alpha Copy already exists. Choose a different name or location.' },
    });
    renderAt('/all-servers');
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Clone' }));
    const dialog = within(screen.getByRole('dialog'));
    fireEvent.click(dialog.getByRole('button', { name: 'Choose Parent Folder' }));
    await settle();
    fireEvent.click(dialog.getByRole('button', { name: 'Clone Server' }));
    await settle();
    expect(dialog.getByText('/srv/Alpha Copy already exists. Choose a different name or location.')).toBeTruthy();
    expect((dialog.getByRole('button', { name: 'Clone Server' }) as HTMLButtonElement).disabled).toBe(false);
  },
  FLOW_MS,
);

it(
  'a refused version goes once the version is changed; it is said, beside the field',
  async () => {
    installRegistry([], {
      picked: '/srv/old',
      scans: { '/srv/old': { ...FOUND, eula_accepted: true } },
      fail: { import_existing_server: '"1" is not a Minecraft version. Enter one such as 1.21.1.' },
    });
    renderAt('/all-servers');
    await settle();
    await openImport();
    const dialog = within(screen.getByRole('dialog'));
    const field = dialog.getByLabelText('Minecraft version');
    fireEvent.change(field, { target: { value: '1' } });
    fireEvent.click(dialog.getByRole('button', { name: 'Add Server' }));
    await settle();
    expect(dialog.getByRole('alert').textContent).toBe('"1" is not a Minecraft version. Enter one such as 1.21.1.');
    fireEvent.change(field, { target: { value: '1.21.1' } });
    expect(dialog.queryByRole('alert')).toBeNull();
  },
  FLOW_MS,
);
