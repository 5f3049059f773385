import { act, render, screen, waitFor } from '@testing-library/react';
import { useEffect } from 'react';
import { MemoryRouter, useNavigate, type NavigateFunction } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { crashNotices, raiseCrashNotice } from '../shell/notices/crashNotice';
import { notices, pushNotice } from '../shell/notices/notices';
import { installCore } from '../test/core';
import { settle } from '../test/settle';
import { savedServerRead } from '../shell/state/stores';
import { Frame } from './Frame';

savedServerRead.set(true);

afterEach(() => {
  notices.set([]);
  crashNotices.set([]);
});

it('gives the notices and the crash notice a place of their own in the frame, over the views and beside the sidebar', async () => {
  installCore((cmd) => (cmd === 'get_known_servers' || cmd.startsWith('list_') ? [] : null));
  render(
    <MemoryRouter initialEntries={['/server']}>
      <Frame />
    </MemoryRouter>,
  );
  await settle();
  act(() => {
    pushNotice('info', 'A start-up notice', { sticky: true });
    raiseCrashNotice('boom', '/s/alpha');
  });
  const sidebar = screen.getByRole('navigation', { name: 'Main' });
  const main = document.querySelector('main')!;
  const strip = screen.getByRole('region', { name: 'Notices' });
  // In the views' own column (not laid over it): above the views, beside the sidebar, which keeps
  // its whole height.
  expect(strip.parentElement).toBe(main.parentElement);
  expect(strip.compareDocumentPosition(main) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  expect(sidebar.parentElement).toBe(strip.parentElement!.parentElement);
  expect(strip.textContent).toContain('A start-up notice');
  expect(strip.querySelector('.crash-notice')).not.toBeNull();
  act(() => {
    notices.set([]);
    crashNotices.set([]);
  });
  expect(screen.queryByRole('region', { name: 'Notices' })).toBeNull();
});

it.each([
  ['another place', '/backups'],
  ['another tab of the same place (only the query changes)', '/server?tab=console'],
  ['the same address again', '/server?tab=overview'],
])('opens %s at its top, not where the last view was left scrolled', async (_name, to) => {
  installCore((cmd) => (cmd === 'get_known_servers' || cmd.startsWith('list_') ? [] : null));
  let go: NavigateFunction = () => {};
  function Navigator() {
    const navigate = useNavigate();
    useEffect(() => {
      go = navigate;
    }, [navigate]);
    return null;
  }
  render(
    <MemoryRouter initialEntries={['/server?tab=overview']}>
      <Frame />
      <Navigator />
    </MemoryRouter>,
  );
  await settle();
  const main = document.querySelector('main')!;
  main.scrollTop = 300;
  act(() => void go(to));
  await settle();
  expect(main.scrollTop).toBe(0);
});

it('takes the focus to the heading of the view that a press opened, not to the view area', async () => {
  // "Go to Settings", "Open Content", a card's "Dashboard": the control pressed goes with its view.
  installCore((cmd) => (cmd === 'get_known_servers' || cmd.startsWith('list_') ? [] : null));
  let go: NavigateFunction = () => {};
  function Navigator() {
    const navigate = useNavigate();
    useEffect(() => {
      go = navigate;
    }, [navigate]);
    return null;
  }
  render(
    <MemoryRouter initialEntries={['/server?tab=overview']}>
      <Frame />
      <Navigator />
    </MemoryRouter>,
  );
  await settle();
  // A control of the view, which goes with it.
  const pressed = document.createElement('button');
  document.querySelector('main')!.append(pressed);
  act(() => pressed.focus());
  act(() => {
    pressed.remove();
    void go('/backups');
  });
  await settle();
  await waitFor(() => expect(document.activeElement?.matches('main h1')).toBe(true));
  expect(document.activeElement?.textContent).toBe('Backups');
});
