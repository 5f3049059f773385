// Asked after forwarding moved a running server to another port: restart it now, or later.
import { restartServer } from '../../../ipc';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';

export function RestartDialog({ folder, port, open, onClose }: { folder: string; port: string; open: boolean; onClose: () => void }) {
  const restart = useAction(async () => {
    await restartServer(folder);
    onClose();
  });
  return (
    <Modal open={open} title="Restart Required" onClose={() => !restart.busy && onClose()}>
      <p>Server port changed to {port}. This requires a restart.</p>
      <div className="dialog-actions">
        <button type="button" className="button" disabled={restart.busy} onClick={onClose}>
          Later
        </button>
        <button type="button" className="button primary" disabled={restart.busy} onClick={() => void restart.run()}>
          {restart.busy ? 'Restarting...' : 'Restart Now'}
        </button>
      </div>
      {restart.error && <p className="text-danger networking-line">{restart.error}</p>}
    </Modal>
  );
}
