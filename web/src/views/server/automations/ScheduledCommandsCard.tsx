// The Automations tab's "Scheduled Commands" card: console commands run on a repeating interval.
import { useRef, useState } from 'react';
import { BusyButton, samePlace, useFocusAfter, useFocusHandOff } from '../../../ui/BusyButton';
import { announce } from '../../../ui/announce';
import { Card } from '../../../ui/Card';
import { FieldProblem } from '../../../ui/Field';
import { useWholeNumber, wholeFrom, WholeNumberInput } from '../../../ui/WholeNumberField';
import { useAction } from '../../../ui/useAction';
import { useScheduledCommands } from './useScheduledCommands';
import { ErrorLine } from './ErrorLine';
import { ActionForm } from '../../../ui/ActionForm';

export function ScheduledCommandsCard({ folder }: { folder: string }) {
  const commands = useScheduledCommands(folder);
  const [command, setCommand] = useState('');
  const [hours, setHours] = useState(1);
  const interval = useWholeNumber({ saved: hours, check: wholeFrom(1), onSave: setHours });
  const add = useAction(async () => {
    await commands.add(command.trim(), hours);
    announce(`Scheduled: ${command.trim()} every ${hours}h.`);
    setCommand('');
    setHours(1);
  });
  const change = useAction((work: () => Promise<unknown>) => work());
  const error = add.error ?? change.error ?? commands.loadError;
  // Added, the command leaves its field empty and Add disabled: the focus goes to the field, for the next.
  const field = useRef<HTMLInputElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useFocusAfter(add.busy, () => field.current);
  // A removed command's row goes: the focus goes to the Remove of the row in its place.
  const handOff = useFocusHandOff();

  return (
    <Card title="Scheduled Commands">
      <p className="automations-note">
        Run any console command on a repeating interval (e.g. <code>save-all</code> hourly). Checked every 15 minutes while the server is
        running.
      </p>
      {commands.list.length === 0 ? (
        <p className="automations-empty">No scheduled commands yet.</p>
      ) : (
        <ul ref={list} className="automations-list">
          {commands.list.map((c) => (
            <li key={c.id} className="automations-line">
              <input
                type="checkbox"
                aria-label={`Enable ${c.command}`}
                checked={c.enabled}
                onChange={(e) => void change.run(() => commands.setEnabled(c.id, e.target.checked))}
              />
              <code>{c.command}</code>
              <span className="automations-dim">every {c.interval_hours}h</span>
              <BusyButton
                className="button small"
                busy={change.busy}
                onClick={() => {
                  handOff(samePlace(list.current, 'button', () => field.current));
                  void change.run(() => commands.remove(c.id));
                }}
              >
                Remove
              </BusyButton>
            </li>
          ))}
        </ul>
      )}
      <ActionForm
        className="automations-line"
        onSubmit={() => {
          // An interval refused as the field was left is not replaced by the one shown again.
          if (command.trim() !== '' && interval.problem === null) void add.run();
        }}
      >
        <input
          ref={field}
          className="input automations-command"
          aria-label="Scheduled command"
          placeholder="Command (e.g. save-all, or stop to shut the server down)"
          value={command}
          onChange={(e) => setCommand(e.target.value)}
        />
        every
        <WholeNumberInput field={interval} className="automations-number" aria-label="Interval in hours" />
        hours
        <BusyButton type="submit" className="button" busy={add.busy} disabled={command.trim() === ''}>
          Add
        </BusyButton>
      </ActionForm>
      <FieldProblem id={interval.problemId} text={interval.problem} />
      <ErrorLine text={error} />
    </Card>
  );
}
