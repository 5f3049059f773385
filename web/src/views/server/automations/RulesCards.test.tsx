import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { expect, it } from 'vitest';
import type { AutomationRule } from '../../../ipc';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { announcement } from '../../../ui/announce';
import { RulesCards } from './RulesCards';

const FOLDER = '/srv/rules';

/** A core that keeps the server's rules; `refuse` names a command it fails. */
function core(refuse: { cmd?: string } = {}) {
  let rules: AutomationRule[] = [];
  let made = 0;
  installCore((cmd, args) => {
    if (cmd === refuse.cmd) throw `${cmd} refused`;
    const fields = (a: Record<string, unknown>) => ({
      trigger: String(a.trigger),
      empty_minutes: null,
      actions: a.actions as AutomationRule['actions'],
      first_join_only: Boolean(a.firstJoinOnly),
      schedule_minutes: null,
      cpu_threshold: null,
      memory_threshold_mb: null,
      condition: null,
      cooldown_minutes: (a.cooldownMinutes as number | null) ?? null,
      circuit_breaker_max_per_hour: null,
    });
    switch (cmd) {
      case 'get_automation_rules':
        return rules;
      case 'add_automation_rule': {
        const rule = { id: `r${++made}`, enabled: true, last_run_unix: null, ...fields(args) };
        rules = [...rules, rule];
        return rule;
      }
      case 'update_automation_rule':
        rules = rules.map((r) => (r.id === args.id ? { ...r, ...fields(args) } : r));
        return null;
      case 'set_automation_rule_enabled':
        rules = rules.map((r) => (r.id === args.id ? { ...r, enabled: Boolean(args.enabled) } : r));
        return null;
      case 'remove_automation_rule':
        rules = rules.filter((r) => r.id !== args.id);
        return null;
      default:
        return null;
    }
  });
}

const press = (name: string, within_: HTMLElement = document.body) => fireEvent.click(within(within_).getByRole('button', { name }));

async function createRule(command: string) {
  fireEvent.change(screen.getByLabelText('New command'), { target: { value: command } });
  press('Add action');
  announcement.set('');
  press('Create rule');
  await settle();
}

it('says each change of a rule once it is made, and moves the focus to what stands in the place of a control that went', async () => {
  core();
  render(<RulesCards folder={FOLDER} />);
  await settle();

  await createRule('say one');
  expect(announcement.get()).toBe('Rule created.');
  // The form is empty again and its button disabled: the focus is on the form's first control.
  expect(document.activeElement).toBe(screen.getAllByLabelText('Trigger')[0]);

  const rule = () => document.querySelector<HTMLElement>('li.automations-rule')!;
  press('Edit', rule());
  expect(announcement.get()).toBe('Editing rule.');
  press('Cancel', rule());
  await settle();
  expect(announcement.get()).toBe('Rule left unchanged.');

  press('Edit', rule());
  fireEvent.change(within(rule()).getByLabelText('Command of action 1'), { target: { value: 'say two' } });
  press('Save changes', rule());
  await settle();
  expect(announcement.get()).toBe('Rule saved.');
  expect(rule().textContent).toContain('say two');

  press('Remove', rule());
  await settle();
  expect(announcement.get()).toBe('Rule removed.');
  await waitFor(() => expect(screen.getByText('No automation rules yet.')).toBeTruthy());
});

it('says why a rule was not created', async () => {
  core({ cmd: 'add_automation_rule' });
  render(<RulesCards folder={FOLDER} />);
  await settle();
  await createRule('say one');
  expect(announcement.get()).toBe('add_automation_rule refused');
});

it("names a rule's switch by its rule and says each switch once it is made", async () => {
  core();
  render(<RulesCards folder={FOLDER} />);
  await settle();
  await createRule('say one');
  await createRule('say two');
  const switches = screen.getAllByRole('checkbox', { name: /^Enabled/ }).map((c) => c.getAttribute('aria-label'));
  expect(switches).toEqual(['Enabled: IF A player joins THEN say one', 'Enabled: IF A player joins THEN say two']);
  fireEvent.click(screen.getByRole('checkbox', { name: /say two$/ }));
  await settle();
  expect(announcement.get()).toBe('Rule switched off.');
  fireEvent.click(screen.getByRole('checkbox', { name: /say two$/ }));
  await settle();
  expect(announcement.get()).toBe('Rule switched on.');
});
