import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { leave, pressEnter, typeKeys } from '../../../test/typing';
import { RestartCard } from './RestartCard';

const FOLDER = '/srv/alpha';

const problemOf = (field: HTMLElement) =>
  field.getAttribute('aria-invalid') === 'true'
    ? (document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent ?? null)
    : null;

it.each([
  ['0', 'Not saved: enter 1 or more.'],
  ['-4', 'Not saved: enter 1 or more.'],
  ['1.5', 'Not saved: enter a whole number.'],
  ['abc', 'Not saved: enter a whole number.'],
])('an interval of %j typed key by key saves nothing; leaving shows the interval kept and says why', async (text, why) => {
  const calls = installCore((cmd) =>
    cmd === 'get_restart_settings' ? { enabled: true, interval_hours: 24, last_restart_unix: null } : null,
  );
  render(<RestartCard folder={FOLDER} />);
  await settle();
  const field = screen.getByLabelText('Restart interval in hours');
  const saved = () => calls.filter((c) => c.cmd === 'set_restart_settings').map((c) => c.args.intervalHours);

  typeKeys(field, text, { selectAll: true });
  await settle();
  expect(saved()).toEqual([]);
  leave(field);
  await settle();
  expect(saved()).toEqual([]);
  expect((field as HTMLInputElement).value).toBe('24');
  expect(problemOf(field)).toBe(why);

  typeKeys(field, '12', { selectAll: true });
  expect(problemOf(field)).toBeNull();
  pressEnter(field);
  await settle();
  expect(saved()).toEqual([12]);
  expect(screen.queryByRole('alert')).toBeNull();
});
