import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { notices } from '../../../shell/notices/notices';
import { selectedServer } from '../../../shell/state/stores';
import { FLOW_MS } from '../../../test/timeouts';
import { installCore, type Answer } from '../../../test/core';
import { renderAt, settle } from '../../servers/render.fixture';
import { hit } from '../marketplace/modrinth.fixture';
import { overlayTitle, progressLine } from './modpack';

afterEach(() => {
  selectedServer.set(null);
  notices.set([]);
});

const PACK_VERSIONS = [
  { id: 'v2', name: 'Pack 2.0', game_versions: ['1.20.1'], loaders: ['fabric'] },
  { id: 'v1', name: 'Pack 1.0', game_versions: ['1.19.2', '1.19.4'], loaders: ['forge', 'neoforge'] },
];

// Commands neither the wizard nor `extra` answers fail as unbound ones do (the server page that
// opens after a creation asks many).
function core(extra: Answer = () => undefined) {
  return installCore(async (cmd, args) => {
    if (cmd === 'plugin:path|resolve_directory') return '/home/me/Documents';
    if (cmd === 'search_modrinth_modpacks') return [hit('p1', { title: 'Pack One' }), hit('p2', { title: 'Pack Two' })];
    if (cmd === 'get_modrinth_modpack_versions') return args.projectId === 'p1' ? PACK_VERSIONS : [];
    if (cmd === 'set_server_ram_mb' || cmd === 'set_saved_server_folder' || cmd === 'plugin:event|listen') {
      const answer = await extra(cmd, args);
      return answer === undefined ? null : answer;
    }
    const answer = await extra(cmd, args);
    if (answer === undefined) throw `Command ${cmd} not found`;
    return answer;
  });
}

async function choosePack(name = 'Pack One') {
  fireEvent.change(screen.getByPlaceholderText('Search Modrinth modpacks...'), { target: { value: 'all the mods' } });
  fireEvent.click(screen.getByRole('button', { name: 'Search' }));
  await settle();
  fireEvent.click(screen.getByRole('button', { name: new RegExp(name) }));
  await settle();
}

it('words the progress of the server downloads', () => {
  expect(progressLine({ label: 'Downloading Java 17', percent: 41.6 })).toBe('Downloading Java 17: 42%');
  expect(progressLine({ label: 'Installing Forge', percent: 0, indeterminate: true })).toBe('Installing Forge... this can take a minute');
  expect(overlayTitle(null)).toBe('Creating Server');
  expect(overlayTitle({ label: 'Installing Forge', percent: 0, indeterminate: true })).toBe('Installing Forge...');
});

it('creates the chosen version, then sets memory, selects the server and opens it', async () => {
  let finish!: (v: unknown) => void;
  const calls = core((cmd) => (cmd === 'install_modrinth_modpack' ? new Promise((r) => (finish = r)) : undefined));
  const page = renderAt('/wizard');
  await settle();
  await choosePack();
  expect(calls.find((c) => c.cmd === 'search_modrinth_modpacks')?.args).toEqual({ query: 'all the mods' });
  const select = screen.getByRole('combobox') as HTMLSelectElement;
  expect(select.value).toBe('v2');
  expect([...select.options].map((o) => o.textContent)).toEqual(['Pack 2.0 (1.20.1 - fabric)', 'Pack 1.0 (1.19.2, 1.19.4 - forge, neoforge)']);
  fireEvent.change(select, { target: { value: 'v1' } });

  const create = screen.getByRole('button', { name: 'Create Server' }) as HTMLButtonElement;
  fireEvent.change(screen.getByLabelText('Server name'), { target: { value: '  ATM  ' } });
  fireEvent.change(screen.getByLabelText('Memory (MB)'), { target: { value: '256' } });
  expect(create.disabled).toBe(true);
  fireEvent.click(screen.getByRole('checkbox', { name: 'I accept the Minecraft EULA' }));
  expect(create.disabled).toBe(false);
  fireEvent.click(create);
  await settle();
  act(() => window.__KETTLEWAY_EVENT__('download-progress', { label: 'Downloading Java 17', percent: 12.4 }));
  expect(screen.getByText('Downloading Java 17: 12%', { selector: 'p' })).toBeTruthy();
  expect(screen.getByRole('dialog').querySelector('h2')?.textContent).toBe('Downloading Java 17: 12%');
  fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).toBeNull();
  act(() => finish('/home/me/Documents/ATM'));
  await settle();
  const steps = calls.filter((c) => !c.cmd.startsWith('plugin:') && !c.cmd.includes('modpack')).map((c) => [c.cmd, c.args]);
  expect(calls.find((c) => c.cmd === 'install_modrinth_modpack')?.args).toEqual({
    projectId: 'p1',
    versionId: 'v1',
    parentFolder: '/home/me/Documents',
    name: 'ATM',
  });
  expect(steps.slice(0, 2)).toEqual([
    ['set_server_ram_mb', { folder: '/home/me/Documents/ATM', ramMb: 512 }],
    ['set_saved_server_folder', { folder: '/home/me/Documents/ATM' }],
  ]);
  expect(selectedServer.get()).toBe('/home/me/Documents/ATM');
  expect(page.where()).toBe('/server');
}, FLOW_MS);

it('keeps and opens a server whose memory setting failed, saying so', async () => {
  const calls = core((cmd) => {
    if (cmd === 'install_modrinth_modpack') return '/home/me/Documents/P';
    if (cmd === 'set_server_ram_mb') throw 'Failed to save config';
    return undefined;
  });
  const page = renderAt('/wizard');
  await settle();
  await choosePack('Pack Two');
  expect(screen.getByText('Loading versions...')).toBeTruthy();
  expect(screen.queryByRole('button', { name: 'Create Server' })).toBeNull();
  await choosePack();
  fireEvent.change(screen.getByLabelText('Server name'), { target: { value: 'P' } });
  fireEvent.click(screen.getByRole('checkbox', { name: 'I accept the Minecraft EULA' }));
  fireEvent.click(screen.getByRole('button', { name: 'Create Server' }));
  await settle();
  expect(calls.find((c) => c.cmd === 'set_saved_server_folder')?.args).toEqual({ folder: '/home/me/Documents/P' });
  expect(selectedServer.get()).toBe('/home/me/Documents/P');
  expect(notices.get().map((n) => n.message)).toEqual(["The server was created, but its memory setting couldn't be saved: Failed to save config"]);
  expect(page.where()).toBe('/server');
}, FLOW_MS);

it('shows an install failure under the button and stays', async () => {
  const calls = core((cmd) => {
    if (cmd === 'install_modrinth_modpack') throw "Quilt modpacks aren't supported yet - only Forge, NeoForge, and Fabric.";
    return undefined;
  });
  const page = renderAt('/wizard');
  await settle();
  await choosePack();
  fireEvent.change(screen.getByLabelText('Server name'), { target: { value: 'Q' } });
  fireEvent.click(screen.getByRole('checkbox', { name: 'I accept the Minecraft EULA' }));
  fireEvent.click(screen.getByRole('button', { name: 'Create Server' }));
  await settle();
  expect(screen.getByText("Quilt modpacks aren't supported yet - only Forge, NeoForge, and Fabric.")).toBeTruthy();
  expect(calls.some((c) => c.cmd === 'set_server_ram_mb')).toBe(false);
  expect(page.where()).toBe('/wizard');
}, FLOW_MS);
