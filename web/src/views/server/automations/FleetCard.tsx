// The Automations tab's "Fleet Automations" card: one scheduled rule created on several servers at
// once, each as its own copy, and the fleet rules made so far.
import { useRef, useState } from 'react';
import { BusyButton, samePlace, useFocusAfter, useFocusHandOff } from '../../../ui/BusyButton';
import { serverDisplayName } from '../../../shell/state/stores';
import { Card } from '../../../ui/Card';
import { Field, FieldProblem } from '../../../ui/Field';
import { useWholeNumber, wholeFrom, WholeNumberInput } from '../../../ui/WholeNumberField';
import { PlatformIcon } from '../../../ui/PlatformIcon';
import { useAction } from '../../../ui/useAction';
import { intervalHint } from './ruleForm';
import { useFleetRules } from './useFleetRules';
import { ErrorLine } from './ErrorLine';
import { ActionForm } from '../../../ui/ActionForm';
import type { FleetTarget } from '../../../ipc';

const FLEET_ACTIONS: readonly (readonly [string, string])[] = [
  ['restart_server', 'Restart the server'],
  ['stop_server', 'Stop the server'],
  ['run_backup', 'Run a backup'],
  ['run_command', 'Run console command'],
];

/** How many servers a fleet rule is on; those no longer known are counted apart. */
function serverCount(targets: readonly FleetTarget[], known: ReadonlySet<string> | null): string {
  const here = known ? targets.filter((t) => known.has(t.folder)).length : targets.length;
  const gone = targets.length - here;
  return `${here} ${here === 1 ? 'server' : 'servers'}${gone > 0 ? ` (${gone} deleted or forgotten)` : ''}`;
}

export function FleetCard() {
  const fleet = useFleetRules();
  const [name, setName] = useState('');
  const [ticked, setTicked] = useState<string[]>([]);
  const [minutes, setMinutes] = useState(1440);
  // Enter in the interval presses Create Fleet Rule too, once the number is in the state.
  const form = useRef<HTMLFormElement>(null);
  const interval = useWholeNumber({
    saved: minutes,
    check: wholeFrom(1),
    onSave: setMinutes,
    onEnter: () => setTimeout(() => form.current?.requestSubmit()),
  });
  const [kind, setKind] = useState('restart_server');
  const [command, setCommand] = useState('');
  const [failures, setFailures] = useState<string[]>([]);
  const create = useAction(async (m: number) => {
    setFailures([]);
    const c = command.trim();
    setFailures(await fleet.create({ name: name.trim(), folders: ticked, minutes: m, kind, command: kind === 'run_command' ? c : null }));
    setName('');
    setTicked([]);
  });
  const remove = useAction(fleet.remove);
  const error = create.error ?? remove.error ?? fleet.loadError;

  const start = () => {
    // An interval refused as the field was left is not replaced by the one shown again.
    if (interval.problem === null) void create.run(minutes);
  };
  const incomplete = name.trim() === '' || ticked.length === 0 || (kind === 'run_command' && command.trim() === '');
  // Created, the rule leaves the form empty and its button disabled: the focus goes to the name, for the next.
  const nameField = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useFocusAfter(create.busy, () => nameField.current);
  // A removed rule's row goes: the focus goes to the Remove of the row in its place.
  const handOff = useFocusHandOff();

  return (
    <Card title="Fleet Automations">
      <p className="automations-note">
        Creates a scheduled rule on every server you pick below, each as its own independent copy - editing or removing one later only
        affects that server, not the others.
      </p>
      {fleet.fleet.length > 0 && (
        <ul ref={list} className="automations-list">
          {fleet.fleet.map((f) => (
            <li key={f.id} className="automations-line">
              <strong>{f.name}</strong>
              <span className="automations-dim">{serverCount(f.applied_to, fleet.known)}</span>
              <BusyButton
                className="button small"
                busy={remove.busy}
                onClick={() => {
                  handOff(samePlace(list.current, 'button', () => nameField.current));
                  void remove.run(f.id);
                }}
              >
                Remove
              </BusyButton>
            </li>
          ))}
        </ul>
      )}
      {/* Enter in one of the rule's fields does what Create Fleet Rule does. */}
      <ActionForm ref={form} bare onSubmit={() => !incomplete && !create.busy && start()}>
        <Field label="Rule name" className="automations-field">
          <input ref={nameField} className="input" placeholder="Nightly restart" value={name} onChange={(e) => setName(e.target.value)} />
        </Field>
        <div className="automations-field">
          Apply to
          {fleet.servers.length === 0 ? (
            <p className="automations-empty">No known servers.</p>
          ) : (
            fleet.servers.map((s) => (
              <label key={s.folder} className="automations-check">
                <input
                  type="checkbox"
                  checked={ticked.includes(s.folder)}
                  onChange={(e) => setTicked((t) => (e.target.checked ? [...t, s.folder] : t.filter((x) => x !== s.folder)))}
                />
                <PlatformIcon platform={s.platform} />
                {serverDisplayName(s.folder)}
              </label>
            ))
          )}
        </div>
        <div className="automations-line">
          Every
          <WholeNumberInput field={interval} className="automations-number" aria-label="Fleet interval in minutes" />
          minutes <span className="automations-dim">{intervalHint(String(minutes))}</span>
        </div>
        <FieldProblem id={interval.problemId} text={interval.problem} />
        <div className="automations-line">
          Then
          <select className="input" aria-label="Fleet action" value={kind} onChange={(e) => setKind(e.target.value)}>
            {FLEET_ACTIONS.map(([v, l]) => (
              <option key={v} value={v}>
                {l}
              </option>
            ))}
          </select>
          {kind === 'run_command' && (
            <input
              className="input automations-command"
              aria-label="Fleet command"
              placeholder="save-all"
              value={command}
              onChange={(e) => setCommand(e.target.value)}
            />
          )}
        </div>
        <BusyButton type="submit" className="button primary" busy={create.busy} disabled={incomplete}>
          {create.busy ? 'Creating...' : 'Create Fleet Rule'}
        </BusyButton>
      </ActionForm>
      {failures.length > 0 && (
        <div className="automations-error" role="alert">
          Created, but failed on {failures.length} server(s):
          <ul>
            {failures.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        </div>
      )}
      <ErrorLine text={error} />
    </Card>
  );
}
