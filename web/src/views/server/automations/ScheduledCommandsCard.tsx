// The Automations tab's "Scheduled Commands" card: console commands run on a repeating interval.
import { useState } from 'react';
import { Card } from '../../../ui/Card';
import { useAction } from '../../../ui/useAction';
import { useScheduledCommands } from './useScheduledCommands';
import { ErrorLine } from './ErrorLine';

export function ScheduledCommandsCard({ folder }: { folder: string }) {
  const commands = useScheduledCommands(folder);
  const [command, setCommand] = useState('');
  const [hours, setHours] = useState('1');
  const add = useAction(async () => {
    const n = Number(hours);
    await commands.add(command.trim(), Number.isFinite(n) && n > 0 ? Math.floor(n) : 1);
    setCommand('');
    setHours('1');
  });
  const change = useAction((work: () => Promise<unknown>) => work());
  const error = add.error ?? change.error ?? commands.loadError;

  return (
    <Card title="Scheduled Commands">
      <p className="automations-note">
        Run any console command on a repeating interval (e.g. <code>save-all</code> hourly). Checked every 15 minutes while the server is
        running.
      </p>
      {commands.list.length === 0 ? (
        <p className="automations-empty">No scheduled commands yet.</p>
      ) : (
        <ul className="automations-list">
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
              <button type="button" className="button small" onClick={() => void change.run(() => commands.remove(c.id))}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <div className="automations-line">
        <input
          className="input automations-command"
          aria-label="Scheduled command"
          placeholder="Command (e.g. save-all, or stop to shut the server down)"
          value={command}
          onChange={(e) => setCommand(e.target.value)}
        />
        every
        <input
          className="input automations-number"
          type="number"
          min={1}
          aria-label="Interval in hours"
          value={hours}
          onChange={(e) => setHours(e.target.value)}
        />
        hours
        <button type="button" className="button" disabled={add.busy || command.trim() === ''} onClick={() => void add.run()}>
          Add
        </button>
      </div>
      <ErrorLine text={error} />
    </Card>
  );
}
