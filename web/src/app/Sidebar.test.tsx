import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { Sidebar } from './Sidebar';
import { displayName } from '../shell/state/stores';

afterEach(() => displayName.set(null));

it('lists the places in order, marks the current one and names the account', () => {
  render(
    <MemoryRouter initialEntries={['/World/files']}>
      <Sidebar />
    </MemoryRouter>,
  );
  const links = screen.getAllByRole('link');
  expect(links.map((l) => [l.textContent, l.getAttribute('href')])).toEqual([
    ['Server', '/server'],
    ['Players', '/players'],
    ['Content', '/content'],
    ['World & Files', '/world'],
    ['Networking', '/networking'],
    ['Backups', '/backups'],
    ['All Servers', '/all-servers'],
    ['Settings', '/settings'],
    ['Account', '/account'],
  ]);
  expect(links.filter((l) => l.getAttribute('aria-current') === 'page').map((l) => l.textContent)).toEqual(['World & Files']);
  act(() => displayName.set('Riley'));
  expect(screen.getAllByRole('link').at(-1)!.textContent).toBe('Riley');
  act(() => displayName.set(''));
  expect(screen.getAllByRole('link').at(-1)!.textContent).toBe('Account');
});
