import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { installCore } from '../../../test/core';
import { leave, pressEnter, typeKeys } from '../../../test/typing';
import { DEFAULT_FORM, type RuleFormState } from './ruleForm';
import { RuleForm } from './RuleForm';

let last: RuleFormState = DEFAULT_FORM;
function Form({ actions = [], onSubmit = () => {} }: { actions?: RuleFormState['actions']; onSubmit?: () => void }) {
  const [state, setState] = useState<RuleFormState>({ ...DEFAULT_FORM, trigger: 'cpu_high', cooldownMinutes: '10', actions });
  last = state;
  return <RuleForm state={state} onChange={setState} submitLabel="Create rule" onSubmit={onSubmit} saving={false} error={null} />;
}

const command = (c: string) => ({ kind: 'run_command', command: c, webhook_url: null });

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

describe('Enter in a number field', () => {
  it.each([
    ['with no actions', [], '75', 0],
    ['with a refused number', [command('say hi')], '1.5', 0],
    ['with a number that passes and an action', [command('say hi')], '75', 1],
  ])('%s creates the rule only once it can be created', async (_case, actions, typed, created) => {
    const onSubmit = vi.fn();
    render(<Form actions={actions} onSubmit={onSubmit} />);
    const cpu = screen.getByLabelText('CPU threshold');
    typeKeys(cpu, typed, { selectAll: true });
    pressEnter(cpu);
    // The rule is sent once the number is in the state, on a timer queued by the Enter (timers run
    // in order: this one's turn comes after it).
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(onSubmit).toHaveBeenCalledTimes(created);
  });
});

it("an action's Remove hands the focus to the control in its place, and an empty command is refused aloud", () => {
  render(<Form actions={[command('say a'), command('say b')]} />);
  const removes = () => screen.getAllByRole('button', { name: /^Remove/ });
  removes()[0].focus();
  fireEvent.click(removes()[0]);
  expect(last.actions).toEqual([command('say b')]);
  expect(document.activeElement).toBe(removes()[0]);
  fireEvent.click(removes()[0]);
  expect(last.actions).toEqual([]);
  expect(document.activeElement).toBe(screen.getByLabelText('New action'));

  const add = screen.getByRole('button', { name: 'Add action' });
  fireEvent.click(add);
  expect(screen.getByRole('alert').textContent).toBe('Type a command to add first.');
  expect(last.actions).toEqual([]);
  typeKeys(screen.getByLabelText('New command'), 'say c');
  expect(screen.queryByRole('alert')).toBeNull();
  fireEvent.click(add);
  expect(last.actions).toEqual([command('say c')]);
});
