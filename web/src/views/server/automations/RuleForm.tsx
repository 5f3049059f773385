// The rule editor, used by "Create rule" and by a rule being edited.
import { useRef, useState, type KeyboardEvent } from 'react';
import { testWebhook } from '../../../ipc';
import { Field } from '../../../ui/Field';
import { useAction } from '../../../ui/useAction';
import { ACTIONS, CONDITIONS, TRIGGERS, actionLabel, type RuleFormState } from './ruleForm';
import { FormNumber, Warnings } from './FormParts';
import { ErrorLine } from './ErrorLine';
import { BusyButton, samePlace, useFocusHandOff } from '../../../ui/BusyButton';
import { ActionForm } from '../../../ui/ActionForm';

export interface RuleFormProps {
  state: RuleFormState;
  onChange: (next: RuleFormState) => void;
  submitLabel: string;
  onSubmit: () => void;
  onCancel?: () => void;
  saving: boolean;
  error: string | null;
}

export function RuleForm({ state, onChange, submitLabel, onSubmit, onCancel, saving, error }: RuleFormProps) {
  const [kind, setKind] = useState('run_command');
  const [command, setCommand] = useState('');
  const [webhook, setWebhook] = useState('');
  // "Add action" pressed with no command typed: said beside the field (`addProblem`) until one is.
  const [noCommand, setNoCommand] = useState(false);
  const set = (patch: Partial<RuleFormState>) => onChange({ ...state, ...patch });

  const append = (action: RuleFormState['actions'][number]) => {
    set({ actions: [...state.actions, action] });
    setCommand('');
    setWebhook('');
  };
  // The address passes the core's webhook check before it joins the rule; a refusal stays beside it.
  const checkWebhook = useAction(async (url: string) => {
    await testWebhook(url);
    append({ kind: 'run_webhook', command: null, webhook_url: url });
  });

  const addAction = () => {
    const c = command.trim();
    const w = webhook.trim();
    if (kind === 'run_command' && c === '') return setNoCommand(true);
    if (kind === 'run_webhook') {
      if (w !== '') void checkWebhook.run(w);
      return;
    }
    append({ kind, command: kind === 'run_command' ? c : null, webhook_url: null });
  };
  const addProblem =
    kind === 'run_webhook' ? checkWebhook.error : noCommand && kind === 'run_command' ? 'Type a command to add first.' : null;
  // Enter in the new action's field adds the action (its line's button), not the rule.
  const addOnEnter = (e: KeyboardEvent) => {
    if (e.key !== 'Enter') return;
    e.preventDefault();
    if (!checkWebhook.busy) addAction();
  };

  // Enter in any other field of the form presses the rule's button, once it has actions. A number
  // field hands its number on as Enter is pressed: the rule is sent once that is in the state.
  const form = useRef<HTMLFormElement>(null);
  // A removed action's Remove hands the focus to the next one's, else to the new action's kind.
  const handOff = useFocusHandOff();
  const remove = (i: number) => {
    const kindField = () => form.current?.querySelector<HTMLElement>('.automations-new-kind') ?? null;
    handOff(samePlace(form.current, '.automations-action-remove', kindField));
    set({ actions: state.actions.filter((_, j) => j !== i) });
  };
  const submit = () => {
    if (state.actions.length > 0 && !saving) onSubmit();
  };
  const submitSoon = () => setTimeout(() => form.current?.requestSubmit());

  return (
    <ActionForm ref={form} className="automations-form" onSubmit={submit}>
      <div className="automations-line">
        <strong>IF</strong>
        <select className="input" aria-label="Trigger" value={state.trigger} onChange={(e) => set({ trigger: e.target.value })}>
          {TRIGGERS.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
          {!TRIGGERS.some(([v]) => v === state.trigger) && <option value={state.trigger}>{state.trigger}</option>}
        </select>
        {state.trigger === 'server_empty' && (
          <>
            <FormNumber
              onEnter={submitSoon}
              label="Empty minutes"
              min={1}
              value={state.emptyMinutes}
              onChange={(v) => set({ emptyMinutes: v })}
            />
            minutes
          </>
        )}
        {state.trigger === 'cpu_high' && (
          <>
            <FormNumber
              onEnter={submitSoon}
              label="CPU threshold"
              min={1}
              max={100}
              value={state.cpuThreshold}
              onChange={(v) => set({ cpuThreshold: v })}
            />
            % CPU
          </>
        )}
        {state.trigger === 'memory_high' && (
          <>
            <FormNumber
              onEnter={submitSoon}
              label="Memory threshold"
              min={1}
              value={state.memoryThresholdMb}
              onChange={(v) => set({ memoryThresholdMb: v })}
            />
            MB
          </>
        )}
        {state.trigger === 'scheduled' && (
          <>
            every
            <FormNumber
              onEnter={submitSoon}
              label="Schedule minutes"
              min={1}
              value={state.scheduleMinutes}
              onChange={(v) => set({ scheduleMinutes: v })}
            />
            minutes
          </>
        )}
        {state.trigger === 'player_join' && (
          <label className="automations-check">
            <input type="checkbox" checked={state.firstJoinOnly} onChange={(e) => set({ firstJoinOnly: e.target.checked })} />
            Run on first join only
          </label>
        )}
      </div>

      {state.actions.map((a, i) => (
        <div key={i} className="automations-action">
          <div className="automations-line">
            <strong>{i === 0 ? 'THEN' : 'AND'}</strong>
            {a.kind === 'run_command' ? (
              <input
                className="input automations-command"
                aria-label={`Command of action ${i + 1}`}
                value={a.command ?? ''}
                onChange={(e) => set({ actions: state.actions.map((x, j) => (j === i ? { ...x, command: e.target.value } : x)) })}
              />
            ) : (
              <span>{actionLabel(a.kind)}</span>
            )}
            <button type="button" className="button small automations-action-remove" onClick={() => remove(i)}>
              Remove
            </button>
          </div>
          {a.kind === 'run_command' && <Warnings command={a.command ?? ''} />}
        </div>
      ))}

      <div className="automations-line">
        <strong>{state.actions.length === 0 ? 'THEN' : 'AND'}</strong>
        <select className="input automations-new-kind" aria-label="New action" value={kind} onChange={(e) => setKind(e.target.value)}>
          {ACTIONS.map(([v, l]) => (
            <option key={v} value={v}>
              {l}
            </option>
          ))}
        </select>
        {kind === 'run_command' && (
          <input
            className="input automations-command"
            aria-label="New command"
            placeholder="e.g. give @p minecraft:bread 5"
            aria-invalid={noCommand}
            value={command}
            onChange={(e) => {
              setCommand(e.target.value);
              setNoCommand(false);
            }}
            onKeyDown={addOnEnter}
          />
        )}
        {kind === 'run_webhook' && (
          <input
            className="input automations-command"
            aria-label="Webhook address"
            aria-invalid={checkWebhook.error !== null}
            placeholder="https://discord.com/api/webhooks/…"
            value={webhook}
            onChange={(e) => {
              setWebhook(e.target.value);
              checkWebhook.setError(null);
            }}
            onKeyDown={addOnEnter}
          />
        )}
        <BusyButton className="button small" busy={checkWebhook.busy} onClick={addAction}>
          Add action
        </BusyButton>
        {addProblem !== null && (
          <span className="field-error" role="alert">
            {addProblem}
          </span>
        )}
      </div>
      {kind === 'run_command' && <Warnings command={command} />}

      <div className="automations-conditions">
        <div className="automations-line">
          Only fire if
          <select
            className="input"
            aria-label="Condition"
            value={state.conditionKind}
            onChange={(e) => set({ conditionKind: e.target.value })}
          >
            {CONDITIONS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
            {!CONDITIONS.some(([v]) => v === state.conditionKind) && <option value={state.conditionKind}>{state.conditionKind}</option>}
          </select>
          {(state.conditionKind === 'player_count_above' || state.conditionKind === 'player_count_below') && (
            <FormNumber
              onEnter={submitSoon}
              label="Player count"
              min={0}
              value={state.conditionValue}
              onChange={(v) => set({ conditionValue: v })}
            />
          )}
          {state.conditionKind === 'time_between' && (
            <>
              <input
                className="input"
                type="time"
                aria-label="From"
                value={state.conditionTimeStart}
                onChange={(e) => set({ conditionTimeStart: e.target.value })}
              />
              and
              <input
                className="input"
                type="time"
                aria-label="Until"
                value={state.conditionTimeEnd}
                onChange={(e) => set({ conditionTimeEnd: e.target.value })}
              />
            </>
          )}
        </div>
        <div className="automations-limits">
          <Field label="Cooldown (minutes, blank = none)">
            <FormNumber
              onEnter={submitSoon}
              min={0}
              blank="none"
              value={state.cooldownMinutes}
              onChange={(v) => set({ cooldownMinutes: v })}
            />
          </Field>
          <Field label="Circuit breaker: max fires per hour (blank = unlimited)">
            <FormNumber
              onEnter={submitSoon}
              min={0}
              blank="unlimited"
              value={state.circuitBreakerMaxPerHour}
              onChange={(v) => set({ circuitBreakerMaxPerHour: v })}
            />
          </Field>
        </div>
        <p className="automations-note">
          A rule that fires more than the circuit-breaker limit in an hour auto-pauses itself (with a notification) instead of looping -
          useful as a safety net on crash-triggered rules.
        </p>
      </div>

      <div className="automations-line">
        <BusyButton type="submit" className="button primary" busy={saving} disabled={state.actions.length === 0}>
          {saving ? 'Saving…' : submitLabel}
        </BusyButton>
        {onCancel && (
          <BusyButton className="button" busy={saving} onClick={onCancel}>
            Cancel
          </BusyButton>
        )}
      </div>
      <ErrorLine text={error} />
    </ActionForm>
  );
}
