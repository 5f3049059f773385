import { act, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { crashNotice, raiseCrashNotice } from '../shell/notices/crashNotice';
import { notices, pushNotice } from '../shell/notices/notices';
import { installCore } from '../test/core';
import { settle } from '../test/settle';
import { savedServerRead } from '../shell/state/stores';
import { Frame } from './Frame';

savedServerRead.set(true);

afterEach(() => {
  notices.set([]);
  crashNotice.set(null);
});

it('gives the notices and the crash notice a place of their own in the frame, between the title bar and the views', async () => {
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
  const titlebar = document.querySelector('header.titlebar')!;
  const shell = document.querySelector('.shell')!;
  const strip = screen.getByRole('region', { name: 'Notices' });
  // In the frame's own column (not laid over it): after the title bar, before the sidebar and views.
  expect(titlebar.parentElement).toBe(strip.parentElement);
  expect(titlebar.compareDocumentPosition(strip) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  expect(strip.compareDocumentPosition(shell) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  expect(strip.textContent).toContain('A start-up notice');
  expect(strip.querySelector('.crash-notice')).not.toBeNull();
  act(() => {
    notices.set([]);
    crashNotice.set(null);
  });
  expect(screen.queryByRole('region', { name: 'Notices' })).toBeNull();
});
