// The prompt after a change that takes effect only when the server restarts.
import { restartAndSay } from '../../../shell/state/restart';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';
import { BusyButton } from '../../../ui/BusyButton';

export function RestartPrompt({ folder, open, onClose }: { folder: string; open: boolean; onClose: () => void }) {
  // A failed restart leaves the prompt open; the user may try again or choose "Later".
  const restart = useAction(async () => {
    await restartAndSay(folder);
    onClose();
  });
  return (
    <Modal open={open} title="Restart required" onClose={onClose}>
      <p className="dialog-text">This change will only take effect once the server has restarted. Restart now?</p>
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Later
        </button>
        <BusyButton className="button primary" busy={restart.busy} onClick={() => void restart.run()}>
          {restart.busy ? 'Restarting…' : 'Restart now'}
        </BusyButton>
      </div>
    </Modal>
  );
}
