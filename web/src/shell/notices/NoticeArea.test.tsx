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
  const box = document.querySelector('.notice');
  expect(box?.className).toBe('notice notice-warning');
  // Said once, through the live region (pushNotice): the box is no live region of its own.
  expect(box?.getAttribute('role')).toBeNull();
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

it('floats a passing notice out of the strip, beside the notices that ask something, which fold alone', () => {
  show();
  const strip = () => screen.queryByRole('region', { name: 'Notices' });
  const floating = () => [...document.querySelectorAll('.passing-notices .notice')].map((e) => e.textContent);
  // Alone, it takes no strip: nothing in the frame's flow gives up room for it.
  act(() => void pushNotice('success', 'Saved.'));
  expect(strip()).toBeNull();
  expect(floating()).toEqual(['Saved.']);

  act(() => {
    raiseCrashNotice('boom', '/srv/alpha');
    pushNotice('info', 'Farlink now defaults to off', { sticky: true });
    pushNotice('success', 'alpha: Port updated.', { key: 'other' });
  });
  expect(inSight()).toEqual(['Farlink now defaults to ']);
  expect(screen.getByText('1 more notice')).toBeTruthy();
  expect(within(strip()!).queryByText('Saved.')).toBeNull();
  expect(floating()).toEqual(['Saved.', 'alpha: Port updated.']);

  fireEvent.click(within(screen.getByText('Saved.').closest('.notice')! as HTMLElement).getByRole('button', { name: 'Dismiss' }));
  expect(floating()).toEqual(['alpha: Port updated.']);
});

it('moves the passing notices off the control just pressed, and back once it is clear of their place', () => {
  // The stack's place at the foot on the right, and two buttons: one under it, one far from it.
  const rects = new Map<string, DOMRect>([
    ['passing-notices', new DOMRect(600, 540, 300, 40)],
    ['under', new DOMRect(650, 545, 60, 30)],
    ['far', new DOMRect(320, 100, 60, 30)],
  ]);
  const real = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function (this: Element) {
    return rects.get(this.id || this.classList[0]) ?? real.call(this);
  };
  try {
    show();
    const press = (id: string, message: string) => {
      const button = document.body.appendChild(Object.assign(document.createElement('button'), { id }));
      fireEvent.pointerDown(button);
      act(() => void pushNotice('success', message, { key: id }));
      button.remove();
    };
    const side = () => document.querySelector('.passing-notices')!.classList.contains('at-left');
    press('far', 'Port updated.');
    expect(side()).toBe(false);
    press('under', 'Saved.');
    expect(side()).toBe(true);
    act(() => notices.set([]));
    press('far', 'Saved again.');
    expect(side()).toBe(false);
  } finally {
    Element.prototype.getBoundingClientRect = real;
  }
});

it('keeps the passing notices off a link of the view at their place, a press elsewhere or none', () => {
  const rects = new Map<string, DOMRect>([
    ['passing-notices', new DOMRect(500, 540, 280, 40)],
    ['view', new DOMRect(200, 0, 600, 600)],
    ['port-link', new DOMRect(560, 550, 160, 16)],
    ['start', new DOMRect(700, 10, 60, 30)],
  ]);
  const real = Element.prototype.getBoundingClientRect;
  Element.prototype.getBoundingClientRect = function (this: Element) {
    return rects.get(this.id || this.classList[0]) ?? real.call(this);
  };
  const main = document.body.appendChild(Object.assign(document.createElement('main'), { id: 'view' }));
  main.appendChild(Object.assign(document.createElement('a'), { id: 'port-link', href: '#/networking' }));
  const start = document.body.appendChild(Object.assign(document.createElement('button'), { id: 'start' }));
  try {
    show();
    fireEvent.pointerDown(start);
    act(() => void pushNotice('success', 'alpha is ready.'));
    expect(document.querySelector('.passing-notices')!.classList.contains('at-left')).toBe(true);
  } finally {
    Element.prototype.getBoundingClientRect = real;
    main.remove();
    start.remove();
  }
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
  // No live region of its own: coming on its own time, it is not read over an answer.
  expect(invite.querySelector('[role="status"], [role="alert"], [aria-live]')).toBeNull();

  // With a crash up, the strip folds nothing behind it either.
  act(() => raiseCrashNotice('boom', '/srv/alpha'));
  expect(inSight()).toEqual(['alpha: An error occurred']);
  fireEvent.click(within(invite).getByRole('button', { name: 'Dismiss' }));
  expect(notices.get()).toEqual([]);
});

it.each([
  // lasting boxes, passing notices, the fold line folded, then unfolded (none: no line)
  [1, 2, null, null],
  [2, 3, '1 more notice', '2 notices'],
  [3, 1, '2 more notices', '3 notices'],
])('with %i notices that ask something and %i passing, the fold counts only the first', (lasting, passing, folded, unfolded) => {
  show();
  act(() => {
    for (let i = 0; i < passing; i++) pushNotice('success', `Saved ${i}.`, { key: `passing-${i}` });
    for (let i = 0; i < lasting; i++) pushNotice('info', `Lasting ${i}`, { sticky: true, key: `lasting-${i}` });
  });
  const line = () => document.querySelector('.notice-fold-text')?.textContent ?? null;
  expect(line()).toBe(folded);
  expect(inSight()).toEqual([`Lasting ${lasting - 1}`]);
  if (folded === null) return;
  fireEvent.click(fold());
  expect(line()).toBe(unfolded);
  expect(inSight()).toHaveLength(lasting);
  // Down to one box that asks something (the passing ones still up), the next one folds again.
  act(() => notices.set(notices.get().filter((n) => !n.sticky || n.message === 'Lasting 0')));
  act(() => void pushNotice('info', 'Lasting again', { sticky: true }));
  expect(line()).toBe('1 more notice');
});
