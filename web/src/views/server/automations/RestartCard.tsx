// The Automations tab's "Scheduled Restarts" card: the switch and interval of the automatic
// restart, when it last ran, and a restart now.
import { restartAndSay } from '../../../shell/state/restart';
import { Card } from '../../../ui/Card';
import { FieldProblem } from '../../../ui/Field';
import { useWholeNumber, wholeFrom, WholeNumberInput } from '../../../ui/WholeNumberField';
import { useAction } from '../../../ui/useAction';
import { useRestartSettings } from './useRestartSettings';
import { ErrorLine } from './ErrorLine';
import { BusyButton } from '../../../ui/BusyButton';

export function RestartCard({ folder }: { folder: string }) {
  const { settings, loadError, save } = useRestartSettings(folder);
  const store = useAction(save);
  const restart = useAction(() => restartAndSay(folder));
  const error = restart.error ?? store.error ?? loadError;

  const interval = useWholeNumber({
    saved: settings.interval_hours,
    check: wholeFrom(1),
    onSave: (hours) => void store.run(settings.enabled, hours),
  });

  return (
    <Card title="Scheduled Restarts">
      <label className="automations-check">
        <input
          type="checkbox"
          data-place="scheduled-restarts"
          checked={settings.enabled}
          onChange={(e) => void store.run(e.target.checked, settings.interval_hours)}
        />
        Automatically restart the server on a schedule
      </label>
      <div className="automations-line">
        Every
        <WholeNumberInput
          field={interval}
          className="automations-number"
          aria-label="Restart interval in hours"
          disabled={!settings.enabled}
        />
        <span>hours</span>
        <span className="automations-nowrap">(checked while Kettleway is running).</span>
      </div>
      <FieldProblem id={interval.problemId} text={interval.problem} />
      <p className="automations-note">
        {settings.last_restart_unix
          ? `Last restart: ${new Date(settings.last_restart_unix * 1000).toLocaleString()}`
          : 'No scheduled restart has run yet.'}
      </p>
      <BusyButton className="button" busy={restart.busy} onClick={() => void restart.run()}>
        {restart.busy ? 'Restarting...' : 'Restart Now'}
      </BusyButton>
      <ErrorLine text={error} />
    </Card>
  );
}
