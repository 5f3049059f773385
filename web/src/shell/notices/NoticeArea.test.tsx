import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { installCore } from '../../test/core';
import { updateState } from '../startup/startupUpdate';
import { crashNotices, raiseCrashNotice } from './crashNotice';
import { NoticeArea } from './NoticeArea';
import { FeedbackInvite } from './FeedbackInvite';
import { FEEDBACK_KEY, FEEDBACK_MESSAGE, notices, pushNotice } from './notices';

afterEach(() => {
  notices.set([]);
  crashNotices.set([]);
  updateState.set({ kind: 'idle' });
});

function show() {
  installCore((cmd) => (cmd === 'scan_server_logs' ? [] : null));
  return render(
    <MemoryRouter>
      <NoticeArea />
    </MemoryRouter>,
  );
}

/** The boxes in sight, each by its text. */
const inSight = () =>
  [...document.querySelectorAll<HTMLElement>('.notice-entry')].filter((e) => !e.hidden).map((e) => e.textContent!.slice(0, 24));
const fold = () => screen.getByRole('button', { name: /^Show / });

it('draws a notice with the danger bar for errors and warnings, and closes one', () => {
  show();
  expect(screen.queryByRole('region', { name: 'Notices' })).toBeNull();
  act(() => void pushNotice('warning', 'Low disk space', { sticky: true }));
  expect(screen.getByRole('status').className).toBe('notice notice-warning');
  expect(screen.queryByRole('button', { name: /^Show / })).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  expect(screen.queryByRole('region', { name: 'Notices' })).toBeNull();
});

it("offers a notice's action, which closes it; the close button tells the notice's owner", () => {
  const ran: string[] = [];
  show();
  act(
    () =>
      void pushNotice('warning', 'Keyring unavailable', { sticky: true, action: { label: 'Use the keyring', run: () => ran.push('run') } }),
  );
  fireEvent.click(screen.getByRole('button', { name: 'Use the keyring' }));
  act(() => void pushNotice('info', 'Asked', { sticky: true, onClose: () => ran.push('closed') }));
  fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
  expect(ran).toEqual(['run', 'closed']);
  expect(notices.get()).toEqual([]);
});

it('folds to the newest box of every sort and a line that counts the others, and unfolds them in their order', () => {
  show();
  act(() => {
    pushNotice('info', 'Farlink now defaults to off', { sticky: true });
    raiseCrashNotice('boom', '/srv/alpha');
    updateState.set({ kind: 'error' });
    pushNotice('info', 'Using Kettleway? Email us', { sticky: true });
  });
  expect(inSight()).toEqual(['Using Kettleway? Email u']);
  expect(screen.getByText('3 more notices')).toBeTruthy();
  expect(fold().getAttribute('aria-expanded')).toBe('false');

  fireEvent.click(fold());
  expect(inSight()).toEqual([
    'Farlink now defaults to ',
    'alpha: An error occurred',
    'Update failed. Please tr',
    'Using Kettleway? Email u',
  ]);
  expect(fold().textContent).toBe('Show only the newest');

  // A new box comes last; dismissing the newest brings the one before it in sight.
  act(() => raiseCrashNotice('again', '/srv/beta'));
  fireEvent.click(fold());
  expect(inSight()).toEqual(['beta: An error occurred.']);
  fireEvent.click(within(screen.getByRole('alert')).getByRole('button', { name: 'Dismiss' }));
  expect(inSight()).toEqual(['Using Kettleway? Email u']);
  expect(screen.getByText('3 more notices')).toBeTruthy();

  // Down to one, no fold line; the next ones that come are folded again.
  act(() => {
    notices.set([]);
    updateState.set({ kind: 'idle' });
  });
  expect(inSight()).toEqual(['alpha: An error occurred']);
  expect(screen.queryByRole('button', { name: /^Show / })).toBeNull();
});

it('keeps the notices that ask something in sight while a passing one shows, and folds only those', () => {
  show();
  act(() => {
    raiseCrashNotice('boom', '/srv/alpha');
    pushNotice('success', 'Saved.');
  });
  expect(inSight()).toEqual(['alpha: An error occurred', 'Saved.']);
  expect(screen.queryByRole('button', { name: /^Show / })).toBeNull();

  // Two lasting ones fold to the newest of them; the passing one stays whole beside the fold.
  act(() => void pushNotice('info', 'Farlink now defaults to off', { sticky: true }));
  act(() => void pushNotice('success', 'Saved again.', { key: 'other' }));
  expect(inSight()).toEqual(['Farlink now defaults to ', 'Saved.', 'Saved again.']);
  expect(screen.getByText('1 more notice')).toBeTruthy();
});

it('shows the feedback invitation beside the places, out of the strip, so that the view keeps its place', () => {
  installCore((cmd) => (cmd === 'scan_server_logs' ? [] : null));
  render(
    <MemoryRouter>
      <NoticeArea />
      <FeedbackInvite />
    </MemoryRouter>,
  );
  act(() => void pushNotice('info', FEEDBACK_MESSAGE, { sticky: true, key: FEEDBACK_KEY }));
  expect(screen.queryByRole('region', { name: 'Notices' })).toBeNull();
  const invite = screen.getByRole('complementary', { name: 'Feedback' });
  expect(invite.textContent).toBe(FEEDBACK_MESSAGE);

  // With a crash up, the strip folds nothing behind it either.
  act(() => raiseCrashNotice('boom', '/srv/alpha'));
  expect(inSight()).toEqual(['alpha: An error occurred']);
  fireEvent.click(within(invite).getByRole('button', { name: 'Dismiss' }));
  expect(notices.get()).toEqual([]);
});
