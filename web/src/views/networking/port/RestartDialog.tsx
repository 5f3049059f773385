// Asked after forwarding moved a running server to another port: restart it now, or later.
import { restartAndSay } from '../../../shell/state/restart';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';
import { BusyButton } from '../../../ui/BusyButton';

export function RestartDialog({ folder, port, open, onClose }: { folder: string; port: string; open: boolean; onClose: () => void }) {
  const restart = useAction(async () => {
    await restartAndSay(folder);
    onClose();
  });
  return (
    <Modal open={open} title="Restart Required" onClose={() => !restart.busy && onClose()}>
      <p>Server port changed to {port}. This requires a restart.</p>
      <div className="dialog-actions">
        <BusyButton className="button" busy={restart.busy} onClick={onClose}>
          Later
        </BusyButton>
        <BusyButton className="button primary" busy={restart.busy} onClick={() => void restart.run()}>
          {restart.busy ? 'Restarting...' : 'Restart Now'}
        </BusyButton>
      </div>
      {restart.error && <p className="text-danger networking-line">{restart.error}</p>}
    </Modal>
  );
}
