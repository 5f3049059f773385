import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { RestartCard } from './RestartCard';

const FOLDER = '/srv/alpha';

it.each([
  ['0', 'Not saved: enter 1 or more.'],
  ['-4', 'Not saved: enter 1 or more.'],
  ['2.5', 'Not saved: enter a whole number.'],
])('an interval of %j is not saved and the field says why, until it is left or holds one that is', async (text, why) => {
  const calls = installCore((cmd) =>
    cmd === 'get_restart_settings' ? { enabled: true, interval_hours: 24, last_restart_unix: null } : null,
  );
  render(<RestartCard folder={FOLDER} />);
  await settle();
  const field = screen.getByLabelText('Restart interval in hours');
  const saved = () => calls.filter((c) => c.cmd === 'set_restart_settings').map((c) => c.args.intervalHours);

  fireEvent.change(field, { target: { value: text } });
  await settle();
  expect(saved()).toEqual([]);
  expect(field.getAttribute('aria-invalid')).toBe('true');
  expect(document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent).toBe(why);
  // Left, the field shows the interval kept again.
  fireEvent.blur(field);
  expect((field as HTMLInputElement).value).toBe('24');
  expect(screen.queryByRole('alert')).toBeNull();

  fireEvent.change(field, { target: { value: text } });
  fireEvent.change(field, { target: { value: '12' } });
  await settle();
  expect(saved()).toEqual([12]);
  expect(screen.queryByRole('alert')).toBeNull();
});
