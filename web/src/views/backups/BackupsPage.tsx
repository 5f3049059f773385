// The Backups view: the schedule and retention, a backup by hand, the second location and cloud
// upload, and the list of backups to browse, restore or delete.
import { useEffect, useRef, useState } from 'react';
import { createBackup, deleteBackup, restoreBackup, setBackupSettings, type BackupEntry, type BackupSettings } from '../../ipc';
import { selectedServer, serverRunning } from '../../shell/state/stores';
import { Card } from '../../ui/Card';
import { useInSight } from '../../ui/useInSight';
import { FieldProblem } from '../../ui/Field';
import { useWholeNumber, WholeNumberInput } from '../../ui/WholeNumberField';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { ProgressDialog } from '../../ui/ProgressDialog';
import { NoServerPlaceholder } from '../../ui/NoServerPlaceholder';
import { PageHeader } from '../../ui/PageHeader';
import { useStore } from '../../ui/store';
import { BrowseDialog } from './BrowseDialog';
import { OffsiteCard } from './OffsiteCard';
import { UNDO_MS, UndoBar } from '../../ui/UndoBar';
import { announce } from '../../ui/announce';
import { WholeName } from '../../ui/WholeName';
import { backupOutcome, sizeText, timeText, typedInterval, typedKeep } from './format';
import { useBackups } from './useBackups';
import { useDeleteFocus } from './useDeleteFocus';
import { BusyButton } from '../../ui/BusyButton';
import './backups.css';

const newestFirst = (a: BackupEntry, b: BackupEntry) => b.created_unix - a.created_unix;

export function BackupsPage() {
  const folder = useStore(selectedServer) || null;
  return (
    <section className="view backups-view">
      <PageHeader title="Backups" />
      {folder ? <Backups key={folder} folder={folder} /> : <NoServerPlaceholder />}
    </section>
  );
}

function Backups({ folder }: { folder: string }) {
  const running = useStore(serverRunning);
  const { backups, setBackups, settings, setSettings, loadError, reload } = useBackups(folder);
  const [busy, setBusy] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const [warnings, setWarnings] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [asking, setAsking] = useState<BackupEntry | null>(null);
  const [restoring, setRestoring] = useState<BackupEntry | null>(null);
  const [browsing, setBrowsing] = useState<BackupEntry | null>(null);
  // How the last restore ended, shown under the archive it was asked for.
  const [restored, setRestored] = useState<{ filename: string; ok: boolean; text: string } | null>(null);
  const [pending, setPending] = useState<BackupEntry | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const focus = useDeleteFocus(backups, pending);

  // Leaving the view while a deletion waits keeps that backup.
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );

  const clearMessages = () => {
    setRestored(null);
    setSuccess(null);
    setWarnings([]);
    setError(null);
  };

  const save = (next: BackupSettings) => {
    setSettings(next);
    setBackupSettings(folder, next.enabled, next.interval_hours, next.max_backups).catch((e) => setError(String(e)));
  };

  // The fields show the saved settings until they hold a value that passes (see WholeNumberInput).
  const interval = useWholeNumber({
    saved: settings?.interval_hours ?? 1,
    check: typedInterval,
    onSave: (hours) => settings && save({ ...settings, interval_hours: hours }),
  });
  const keep = useWholeNumber({
    saved: settings?.max_backups ?? null,
    check: typedKeep,
    onSave: (most) => settings && save({ ...settings, max_backups: most }),
  });

  const backUp = async () => {
    setBusy('Creating Backup');
    clearMessages();
    try {
      const outcome = backupOutcome(await createBackup(folder));
      setSuccess(outcome.message);
      announce(outcome.message);
      setWarnings(outcome.warnings);
      await reload();
    } catch (e) {
      setError(String(e));
    } finally {
      setBusy(null);
    }
  };

  const restore = async (entry: BackupEntry) => {
    setBusy('Restoring Backup');
    clearMessages();
    try {
      await restoreBackup(folder, entry.filename);
      setRestored({ filename: entry.filename, ok: true, text: 'Backup restored.' });
      announce('Backup restored.');
    } catch (e) {
      setRestored({ filename: entry.filename, ok: false, text: String(e) });
    } finally {
      setBusy(null);
    }
  };

  const askRestore = (entry: BackupEntry) => {
    if (running) {
      setError("Stop the server before restoring a backup. Restoring while it's running can corrupt the world.");
      return;
    }
    setRestoring(entry);
  };

  const removeNow = (entry: BackupEntry) => {
    deleteBackup(folder, entry.filename)
      .catch((e) => setError(String(e)))
      .finally(() => void reload());
  };

  // The deletion waiting behind the bar is carried out when its time is up.
  const wait = (entry: BackupEntry) => {
    timer.current = setTimeout(() => {
      timer.current = null;
      setPending(null);
      removeNow(entry);
    }, UNDO_MS);
  };

  const startDelete = (entry: BackupEntry) => {
    // A deletion still waiting is carried out now: only the newest can be undone.
    if (timer.current) clearTimeout(timer.current);
    if (pending) removeNow(pending);
    focus.aim(entry);
    setBackups((list) => list.filter((b) => b.filename !== entry.filename));
    setPending(entry);
    wait(entry);
  };

  // While the bar has the focus the deletion waits; once the focus leaves, it has its time anew.
  const hold = (held: boolean) => {
    if (!pending) return;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    if (!held) wait(pending);
  };

  const undo = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    const entry = pending;
    setPending(null);
    if (entry) setBackups((list) => [...list, entry].sort(newestFirst));
  };

  return (
    <>
      {loadError && <p className="text-danger">{loadError}</p>}
      <div className="backups-grid">
        <Card title="Backups" label="Backups">
          {settings && (
            <>
              <label className="backups-check" data-place="backup-schedule">
                <input type="checkbox" checked={settings.enabled} onChange={(e) => save({ ...settings, enabled: e.target.checked })} />
                Automatically back up on a schedule
              </label>
              <p className="backups-line">
                Every{' '}
                <WholeNumberInput
                  field={interval}
                  className="backups-number"
                  aria-label="Hours between backups"
                  disabled={!settings.enabled}
                />{' '}
                hours <span className="backups-nowrap">(checked while Kettleway is running).</span>
              </p>
              <FieldProblem id={interval.problemId} text={interval.problem} />
              <p className="dim">
                Last backup: {settings.last_backup_unix === null ? 'No automated backup has run yet.' : timeText(settings.last_backup_unix)}
              </p>
            </>
          )}
          <BusyButton ref={focus.backUp} className="button primary" busy={busy !== null} onClick={() => void backUp()}>
            {busy !== null ? 'Working...' : 'Back Up Now'}
          </BusyButton>
          {success && <p className="text-success">{success}</p>}
          {warnings.map((w) => (
            <p key={w} className="backups-warning" role="alert">
              {w}
            </p>
          ))}
          {error && <p className="text-danger">{error}</p>}
        </Card>
        <OffsiteCard folder={folder} />
      </div>
      <Card title="Existing Backups" label="Existing Backups" className="backups-list-card">
        {settings && (
          <p className="backups-line">
            Keep at most{' '}
            <WholeNumberInput field={keep} className="backups-number backups-keep" aria-label="Backups to keep" placeholder="unlimited" />{' '}
            backups <span className="backups-nowrap">(oldest deleted first, after each new backup).</span> Leave blank for unlimited.
          </p>
        )}
        <FieldProblem id={keep.problemId} text={keep.problem} />
        {/* Its room is kept while the server is stopped: the rows below stay where they are when it starts or stops. */}
        <p className={`backups-warning${running ? '' : ' backups-unsaid'}`} aria-hidden={!running}>
          Server is running. Stop it before restoring a backup.
        </p>
        {backups.length === 0 ? (
          <p className="dim">No backups yet.</p>
        ) : (
          <ul className="backups-list">
            {backups.map((b) => (
              <li key={b.filename} className="backups-row">
                <span>
                  {timeText(b.created_unix)} <span className="dim">({sizeText(b.size_bytes)})</span>
                </span>
                <span className="backups-actions">
                  <BusyButton className="button" busy={busy !== null} onClick={() => setBrowsing(b)}>
                    Browse
                  </BusyButton>
                  <BusyButton className="button" busy={busy !== null} disabled={running} onClick={() => askRestore(b)}>
                    Restore
                  </BusyButton>
                  <BusyButton ref={focus.ref(b)} className="button danger" busy={busy !== null} onClick={() => setAsking(b)}>
                    Delete
                  </BusyButton>
                </span>
                {restored?.filename === b.filename && <RestoreOutcome ok={restored.ok} text={restored.text} />}
              </li>
            ))}
          </ul>
        )}
      </Card>
      <ProgressDialog
        title={busy}
        message="This may take a moment..."
        note="Cancel only hides this window: the work goes on and reports here when it ends."
        onCancel={() => setBusy(null)}
      />
      <ConfirmDialog
        open={asking !== null}
        title="Delete backup?"
        confirmLabel="Delete"
        danger
        onConfirm={async () => {
          if (asking) startDelete(asking);
          setAsking(null);
        }}
        onClose={() => setAsking(null)}
      >
        <p>Are you sure you want to delete this backup?</p>
        {asking && (
          <p className="backups-delete-name">
            <WholeName name={asking.filename} className="mono" />{' '}
            <span className="dim backups-nowrap">
              ({timeText(asking.created_unix)}, {sizeText(asking.size_bytes)})
            </span>
          </p>
        )}
      </ConfirmDialog>
      <ConfirmDialog
        open={restoring !== null}
        title="Restore backup?"
        confirmLabel="Restore"
        danger
        onConfirm={async () => {
          const entry = restoring;
          setRestoring(null);
          if (entry) void restore(entry);
        }}
        onClose={() => setRestoring(null)}
      >
        <p>Restore the backup of {restoring && timeText(restoring.created_unix)}? This overwrites the current world with the backup.</p>
      </ConfirmDialog>
      {browsing && <BrowseDialog folder={folder} entry={browsing} onClose={() => setBrowsing(null)} />}
      <UndoBar shown={pending !== null} text="Undo Backup deletion?" detail={pending?.filename} onUndo={undo} onHold={hold} />
    </>
  );
}

/** A restore's outcome under its archive, brought into sight when it shows. */
function RestoreOutcome({ ok, text }: { ok: boolean; text: string }) {
  const line = useInSight<HTMLParagraphElement>(text);
  return (
    <p ref={line} className={`backups-row-outcome ${ok ? 'text-success' : 'text-danger'}`} role={ok ? undefined : 'alert'}>
      {text}
    </p>
  );
}
