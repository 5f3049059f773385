// The Automations tab's "Scheduled Restarts" card: the switch and interval of the automatic
// restart, when it last ran, and a restart now.
import { useEffect, useId, useState } from 'react';
import { restartServer } from '../../../ipc';
import { Card } from '../../../ui/Card';
import { FieldProblem } from '../../../ui/Field';
import { typedWhole } from '../../../ui/wholeNumber';
import { useAction } from '../../../ui/useAction';
import { useRestartSettings } from './useRestartSettings';
import { ErrorLine } from './ErrorLine';

export function RestartCard({ folder }: { folder: string }) {
  const { settings, loaded, loadError, save } = useRestartSettings(folder);
  const [hours, setHours] = useState('24');
  // Why the interval typed is not saved; null while it is (or the field shows the interval kept).
  const [problem, setProblem] = useState<string | null>(null);
  const problemId = useId();
  const store = useAction(save);
  const restart = useAction(() => restartServer(folder));
  const error = restart.error ?? store.error ?? loadError;

  useEffect(() => {
    if (loaded) setHours(String(loaded.interval_hours));
  }, [loaded]);

  return (
    <Card title="Scheduled Restarts">
      <label className="automations-check">
        <input type="checkbox" checked={settings.enabled} onChange={(e) => void store.run(e.target.checked, settings.interval_hours)} />
        Automatically restart the server on a schedule
      </label>
      <div className="automations-line">
        Every
        <input
          className="input automations-number"
          type="number"
          min={1}
          aria-label="Restart interval in hours"
          disabled={!settings.enabled}
          aria-invalid={problem !== null}
          aria-describedby={problemId}
          value={hours}
          onChange={(e) => {
            setHours(e.target.value);
            const typed = typedWhole(e.target.value, { min: 1, max: Number.MAX_SAFE_INTEGER, badInput: e.target.validity.badInput });
            setProblem(typed.problem ?? null);
            if (typed.problem === undefined) void store.run(settings.enabled, typed.value);
          }}
          onBlur={() => {
            setHours(String(settings.interval_hours));
            setProblem(null);
          }}
        />
        hours (checked while Kettleway is running).
      </div>
      <FieldProblem id={problemId} text={problem} />
      <p className="automations-note">
        {settings.last_restart_unix
          ? `Last restart: ${new Date(settings.last_restart_unix * 1000).toLocaleString()}`
          : 'No scheduled restart has run yet.'}
      </p>
      <button type="button" className="button" disabled={restart.busy} onClick={() => void restart.run()}>
        {restart.busy ? 'Restarting...' : 'Restart Now'}
      </button>
      <ErrorLine text={error} />
    </Card>
  );
}
