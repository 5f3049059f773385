import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { leave, typeKeys } from '../../../test/typing';
import { DEFAULT_FORM, type RuleFormState } from './ruleForm';
import { RuleForm } from './RuleForm';

let last: RuleFormState = DEFAULT_FORM;
function Form() {
  const [state, setState] = useState<RuleFormState>({ ...DEFAULT_FORM, trigger: 'cpu_high', cooldownMinutes: '10' });
  last = state;
  return <RuleForm state={state} onChange={setState} submitLabel="Create rule" onSubmit={() => {}} saving={false} error={null} />;
}

it.each([
  ['CPU threshold', '1.5', 'Not saved: enter a whole number.', 'cpuThreshold', '90'],
  ['CPU threshold', '101', 'Not saved: enter 100 or less.', 'cpuThreshold', '90'],
  ['CPU threshold', '0', 'Not saved: enter 1 or more.', 'cpuThreshold', '90'],
  ['Cooldown (minutes, blank = none)', '-2', 'Not saved: enter 0 or more.', 'cooldownMinutes', '10'],
] as const)('%s: %j leaves the rule as it was and says why', (label, text, why, key, kept) => {
  render(<Form />);
  const field = screen.getByLabelText(label);
  typeKeys(field, text, { selectAll: true });
  leave(field);
  expect(last[key]).toBe(kept);
  expect((field as HTMLInputElement).value).toBe(kept);
  expect(screen.getByRole('alert').textContent).toBe(why);
});

it('takes a whole number once the field is left, and blank where blank means none', () => {
  render(<Form />);
  const cpu = screen.getByLabelText('CPU threshold');
  typeKeys(cpu, '75', { selectAll: true });
  expect(last.cpuThreshold).toBe('90');
  leave(cpu);
  expect(last.cpuThreshold).toBe('75');
  const cooldown = screen.getByLabelText('Cooldown (minutes, blank = none)');
  typeKeys(cooldown, '', { selectAll: true });
  leave(cooldown);
  expect(last.cooldownMinutes).toBe('');
  expect(screen.queryByRole('alert')).toBeNull();
});

it('checks a webhook address with the core before adding it, and shows a refusal beside the field', async () => {
  const refused = new Set(['notaurl', 'https://10.0.0.5/hook']);
  const calls = installCore((cmd, args) => {
    if (cmd === 'test_webhook' && refused.has(String(args.url))) return Promise.reject('Only HTTPS URLs are supported for webhooks.');
    return null;
  });
  render(<Form />);
  fireEvent.change(screen.getByLabelText('New action'), { target: { value: 'run_webhook' } });
  const address = screen.getByLabelText('Webhook address');
  for (const url of refused) {
    fireEvent.change(address, { target: { value: url } });
    fireEvent.click(screen.getByRole('button', { name: 'Add action' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Only HTTPS URLs are supported for webhooks.');
    expect(last.actions).toEqual(DEFAULT_FORM.actions);
    expect((address as HTMLInputElement).value).toBe(url);
  }
  fireEvent.change(address, { target: { value: ' https://hooks.example/a ' } });
  expect(screen.queryByRole('alert')).toBeNull();
  fireEvent.click(screen.getByRole('button', { name: 'Add action' }));
  await waitFor(() => expect(last.actions.at(-1)).toEqual({ kind: 'run_webhook', command: null, webhook_url: 'https://hooks.example/a' }));
  expect(calls.filter((c) => c.cmd === 'test_webhook').map((c) => c.args.url)).toEqual([...refused, 'https://hooks.example/a']);
});
