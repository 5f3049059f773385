import { useEffect, useState } from 'react';
import { appWindow } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { Modal } from '../../ui/Modal';
import { quitAfterStopping } from './quit';
import { BusyButton } from '../../ui/BusyButton';
import './quit.css';

/**
 * Holds every request to close the window while the page is mounted and asks first. Once "Quit"
 * is pressed the dialog stays, disabled, until the window is gone.
 */
export function QuitDialog() {
  const [open, setOpen] = useState(false);
  const [stopping, setStopping] = useState(false);

  useEffect(() => {
    let live = true;
    let unlisten: (() => void) | null = null;
    appWindow
      .onCloseRequested((e) => {
        e.preventDefault();
        if (live) setOpen(true);
      })
      .then((stop) => (live ? (unlisten = stop) : stop()), logFailure('listening for the close request'));
    return () => {
      live = false;
      unlisten?.();
    };
  }, []);

  const close = () => {
    if (!stopping) setOpen(false);
  };

  const quit = () => {
    if (stopping) return;
    setStopping(true);
    // A window that cannot be destroyed leaves the dialog as it is.
    quitAfterStopping().catch(logFailure('quitting'));
  };

  return (
    <Modal open={open} title="Quit Kettleway?" onClose={close}>
      <p className="dialog-text quit-text">Are you sure you want to close Kettleway? This will stop any running servers.</p>
      <div className="dialog-actions quit-actions">
        <BusyButton className="button" busy={stopping} onClick={close}>
          Cancel
        </BusyButton>
        <BusyButton className="button primary" busy={stopping} onClick={quit}>
          {stopping ? 'Stopping servers...' : 'Quit'}
        </BusyButton>
      </div>
    </Modal>
  );
}
