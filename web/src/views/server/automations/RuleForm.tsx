// The rule editor, used by "Create rule" and by a rule being edited.
import { useState } from 'react';
import { Field } from '../../../ui/Field';
import { ACTIONS, CONDITIONS, TRIGGERS, actionLabel, commandWarnings, type RuleFormState } from './ruleForm';
import { ErrorLine } from './ErrorLine';

function Warnings({ command }: { command: string }) {
  const list = commandWarnings(command);
  if (list.length === 0) return null;
  return (
    <ul className="automations-warnings">
      {list.map((w) => (
        <li key={w}>⚠ {w}</li>
      ))}
    </ul>
  );
}

/** A number in the trigger's condition (minutes, a percentage, megabytes), at least 1. */
function ConditionNumber(props: { label: string; value: string; max?: number; onChange: (value: string) => void }) {
  return (
    <input
      className="input automations-number"
      type="number"
      min={1}
      max={props.max}
      aria-label={props.label}
      value={props.value}
      onChange={(e) => props.onChange(e.target.value)}
    />
  );
}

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
  const set = (patch: Partial<RuleFormState>) => onChange({ ...state, ...patch });

  const addAction = () => {
    const c = command.trim();
    const w = webhook.trim();
    if (kind === 'run_command' && c === '') return;
    if (kind === 'run_webhook' && w === '') return;
    set({
      actions: [...state.actions, { kind, command: kind === 'run_command' ? c : null, webhook_url: kind === 'run_webhook' ? w : null }],
    });
    setCommand('');
    setWebhook('');
  };

  return (
    <div className="automations-form">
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
            <ConditionNumber label="Empty minutes" value={state.emptyMinutes} onChange={(v) => set({ emptyMinutes: v })} />
            minutes
          </>
        )}
        {state.trigger === 'cpu_high' && (
          <>
            <ConditionNumber label="CPU threshold" max={100} value={state.cpuThreshold} onChange={(v) => set({ cpuThreshold: v })} />% CPU
          </>
        )}
        {state.trigger === 'memory_high' && (
          <>
            <ConditionNumber label="Memory threshold" value={state.memoryThresholdMb} onChange={(v) => set({ memoryThresholdMb: v })} />
            MB
          </>
        )}
        {state.trigger === 'scheduled' && (
          <>
            every
            <ConditionNumber label="Schedule minutes" value={state.scheduleMinutes} onChange={(v) => set({ scheduleMinutes: v })} />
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
            <button type="button" className="button small" onClick={() => set({ actions: state.actions.filter((_, j) => j !== i) })}>
              Remove
            </button>
          </div>
          {a.kind === 'run_command' && <Warnings command={a.command ?? ''} />}
        </div>
      ))}

      <div className="automations-line">
        <strong>{state.actions.length === 0 ? 'THEN' : 'AND'}</strong>
        <select className="input" aria-label="New action" value={kind} onChange={(e) => setKind(e.target.value)}>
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
            value={command}
            onChange={(e) => setCommand(e.target.value)}
          />
        )}
        {kind === 'run_webhook' && (
          <input
            className="input automations-command"
            aria-label="Webhook address"
            placeholder="https://discord.com/api/webhooks/…"
            value={webhook}
            onChange={(e) => setWebhook(e.target.value)}
          />
        )}
        <button type="button" className="button small" onClick={addAction}>
          Add action
        </button>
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
            <input
              className="input automations-number"
              type="number"
              min={0}
              aria-label="Player count"
              value={state.conditionValue}
              onChange={(e) => set({ conditionValue: e.target.value })}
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
            <input
              className="input automations-number"
              type="number"
              min={0}
              placeholder="none"
              value={state.cooldownMinutes}
              onChange={(e) => set({ cooldownMinutes: e.target.value })}
            />
          </Field>
          <Field label="Circuit breaker: max fires per hour (blank = unlimited)">
            <input
              className="input automations-number"
              type="number"
              min={0}
              placeholder="unlimited"
              value={state.circuitBreakerMaxPerHour}
              onChange={(e) => set({ circuitBreakerMaxPerHour: e.target.value })}
            />
          </Field>
        </div>
        <p className="automations-note">
          A rule that fires more than the circuit-breaker limit in an hour auto-pauses itself (with a notification) instead of looping -
          useful as a safety net on crash-triggered rules.
        </p>
      </div>

      <div className="automations-line">
        <button type="button" className="button primary" disabled={saving || state.actions.length === 0} onClick={onSubmit}>
          {saving ? 'Saving…' : submitLabel}
        </button>
        {onCancel && (
          <button type="button" className="button" disabled={saving} onClick={onCancel}>
            Cancel
          </button>
        )}
      </div>
      <ErrorLine text={error} />
    </div>
  );
}
