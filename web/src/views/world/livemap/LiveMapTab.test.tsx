import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { installCore } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';

beforeEach(() => selectedServer.set('/srv/alpha'));
afterEach(() => selectedServer.set(null));

it.each([
  [{ plugin: 'dynmap', url: 'http://localhost:8123' }, 'minecraft', 'frame'],
  [null, 'minecraft', 'none'],
  [null, 'rust', 'rust'],
] as const)('shows the map %j of a %s server as %s', async (map, game, shown) => {
  installCore((cmd) => (cmd === 'get_live_map_info' ? map : cmd === 'get_game_type' ? game : null));
  const page = renderAt('/world?tab=livemap');
  await settle();
  if (shown === 'frame') {
    const frame = screen.getByTitle('dynmap live map') as HTMLIFrameElement;
    expect(frame.src).toBe('http://localhost:8123/');
  } else if (shown === 'none') {
    expect(screen.getByText('No Dynmap or BlueMap installation found for this server.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Install one from the Marketplace' }));
    expect(page.where()).toBe('/content');
  } else {
    expect(screen.getByText('Live Map is Minecraft only')).toBeTruthy();
  }
});
