import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { NoticeStack } from './NoticeStack';
import { notices, pushNotice } from './notices';

afterEach(() => notices.set([]));

it('draws the notices oldest first, with the danger bar for errors and warnings, and closes one', () => {
  const { container } = render(<NoticeStack />);
  expect(container.innerHTML).toBe('');
  act(() => {
    pushNotice('success', 'alpha is ready - it finished starting up.', { sticky: true });
    pushNotice('error', 'Backup failed');
    pushNotice('warning', 'Low disk space', { sticky: true });
  });
  const shown = screen.getAllByRole('status');
  expect(shown.map((n) => [n.textContent, n.className])).toEqual([
    ['alpha is ready - it finished starting up.', 'notice notice-success'],
    ['Backup failed', 'notice notice-error'],
    ['Low disk space', 'notice notice-warning'],
  ]);
  fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss' })[1]);
  expect(screen.getAllByRole('status').map((n) => n.textContent)).toEqual(['alpha is ready - it finished starting up.', 'Low disk space']);
});

it("offers a notice's action, which closes it; the close button tells the notice's owner", () => {
  const ran: string[] = [];
  render(<NoticeStack />);
  act(() => {
    pushNotice('warning', 'Keyring unavailable', { sticky: true, action: { label: 'Use the keyring', run: () => ran.push('run') } });
    pushNotice('info', 'Asked', { sticky: true, onClose: () => ran.push('closed') });
  });
  fireEvent.click(screen.getByRole('button', { name: 'Use the keyring' }));
  expect(screen.getAllByRole('status').map((n) => n.textContent)).toEqual(['Asked']);
  fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  expect(ran).toEqual(['run', 'closed']);
  expect(screen.queryAllByRole('status')).toEqual([]);
});
