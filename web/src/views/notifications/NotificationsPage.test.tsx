import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { beforeEach, expect, it } from 'vitest';
import { activityFeed, addActivity } from '../../shell/polling/activityFeed';
import { selectedServer } from '../../shell/state/stores';
import { NotificationsPage } from './NotificationsPage';
import { announcement } from '../../ui/announce';

const A = '/srv/alpha';

beforeEach(() => {
  activityFeed.set(new Map());
  selectedServer.set(A);
});

const rows = () => screen.queryAllByRole('listitem').map((li) => li.querySelector('.notification-message')!.textContent);
const clearAll = () => screen.getByRole('button', { name: 'Clear All' });

it("shows the selected server's entries by kind, follows new ones and clears the whole list", () => {
  addActivity(A, 'alpha', 'join', 'Alex joined the game');
  addActivity(A, 'alpha', 'error', 'Could not pass event');
  addActivity('/srv/beta', 'beta', 'crash', 'Server stopped unexpectedly (possible crash)');
  render(
    <MemoryRouter>
      <NotificationsPage />
    </MemoryRouter>,
  );
  expect(screen.getAllByRole('tab').map((t) => t.textContent)).toEqual([
    'All',
    'Join',
    'Leave',
    'Advancement',
    'Restart',
    'Error',
    'Crash',
    'Automation',
  ]);
  expect(rows()).toEqual(['Could not pass event', 'Alex joined the game']);
  expect(screen.getAllByText('alpha')).toHaveLength(2);

  fireEvent.click(screen.getByRole('tab', { name: 'Crash' }));
  expect(screen.getByText('No notifications yet.')).toBeTruthy();
  act(() => addActivity(A, 'alpha', 'crash', 'Server stopped unexpectedly (possible crash)'));
  expect(rows()).toEqual(['Server stopped unexpectedly (possible crash)']);

  fireEvent.click(screen.getByRole('tab', { name: 'Leave' }));
  expect(clearAll().getAttribute('aria-disabled')).toBeNull();
  act(() => announcement.set(''));
  fireEvent.click(clearAll());
  expect(announcement.get()).toBe('All notifications cleared.');
  fireEvent.click(screen.getByRole('tab', { name: 'All' }));
  expect(rows()).toEqual([]);
  expect(screen.getByText('No notifications yet.')).toBeTruthy();
  // Marked unavailable, yet focusable: pressed again, it does nothing.
  expect(clearAll().getAttribute('aria-disabled')).toBe('true');
  act(() => announcement.set(''));
  fireEvent.click(clearAll());
  expect(announcement.get()).toBe('');
  expect(activityFeed.get().get('/srv/beta')).toHaveLength(1);
});
