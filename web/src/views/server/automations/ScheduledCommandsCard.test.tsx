import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { leave, typeKeys } from '../../../test/typing';
import { ScheduledCommandsCard } from './ScheduledCommandsCard';

const FOLDER = '/srv/alpha';

it.each([
  ['0', 'Not saved: enter 1 or more.'],
  ['-2', 'Not saved: enter 1 or more.'],
  ['1.5', 'Not saved: enter a whole number.'],
])('an interval of %j adds nothing and says why; a whole number is added as typed', async (text, why) => {
  const calls = installCore((cmd, args) =>
    cmd === 'add_scheduled_command'
      ? { id: 'c1', command: args.command, interval_hours: args.intervalHours, enabled: true, last_run_unix: null }
      : cmd === 'get_scheduled_commands'
        ? []
        : null,
  );
  render(<ScheduledCommandsCard folder={FOLDER} />);
  await settle();
  const added = () => calls.filter((c) => c.cmd === 'add_scheduled_command').map((c) => c.args.intervalHours);
  fireEvent.change(screen.getByLabelText('Scheduled command'), { target: { value: 'save-all' } });
  const field = screen.getByLabelText('Interval in hours');
  typeKeys(field, text, { selectAll: true });
  // Pressing Add leaves the field first.
  leave(field);
  fireEvent.click(screen.getByRole('button', { name: 'Add' }));
  await settle();
  expect(added()).toEqual([]);
  expect(screen.getByRole('alert').textContent).toBe(why);

  typeKeys(field, '3', { selectAll: true });
  leave(field);
  fireEvent.click(screen.getByRole('button', { name: 'Add' }));
  await settle();
  expect(added()).toEqual([3]);
  expect(screen.getByText('every 3h')).toBeTruthy();
});
