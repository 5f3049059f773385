import { fireEvent, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { activeGame, selectedServer } from '../../shell/state/stores';
import { actions, installRegistry } from '../servers/registry.fixture';
import { renderAt, settle } from '../../app/render.fixture';

afterEach(() => {
  activeGame.set(null);
  selectedServer.set(null);
});

const card = () => screen.getByRole('button', { name: /^Minecraft/ }) as HTMLButtonElement;

it('offers Minecraft', () => {
  installRegistry([]);
  renderAt('/select-game');
  expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Select a Game');
  expect(screen.getAllByRole('button').map((b) => b.textContent)).toEqual([
    'MinecraftSelf-hosted Minecraft server management - mods, plugins, backups, and remote control.',
  ]);
});

it.each([
  ['opens the server list', 'minecraft', '/all-servers'],
  ['leads on to creating a server when no game was known yet', null, '/wizard'],
] as const)('stores the game, clears the selection and %s', async (_name, before, target) => {
  const { reg, calls } = installRegistry(['/srv/Alpha'], { saved: '/srv/Alpha', activeGame: before });
  activeGame.set(before);
  selectedServer.set('/srv/Alpha');
  const page = renderAt('/select-game');
  fireEvent.click(card());
  await settle();
  expect(actions(calls)).toEqual([
    ['set_active_game', { gameType: 'minecraft' }],
    ['set_saved_server_folder', { folder: '' }],
  ]);
  expect([reg.activeGame, reg.saved]).toEqual(['minecraft', '']);
  expect(activeGame.get()).toBe('minecraft');
  expect(selectedServer.get()).toBeNull();
  expect(page.where()).toBe(target);
});

it('stays and shows a failure to store the game, keeping the selection', async () => {
  const { calls } = installRegistry(['/srv/Alpha'], { fail: { set_active_game: 'Permission denied (os error 13)' } });
  activeGame.set('minecraft');
  selectedServer.set('/srv/Alpha');
  const page = renderAt('/select-game');
  fireEvent.click(card());
  await settle();
  expect(screen.getByText('Permission denied (os error 13)')).toBeTruthy();
  expect(actions(calls).map(([cmd]) => cmd)).toEqual(['set_active_game']);
  expect(selectedServer.get()).toBe('/srv/Alpha');
  expect(page.where()).toBe('/select-game');
  expect(card().disabled).toBe(false);
});
