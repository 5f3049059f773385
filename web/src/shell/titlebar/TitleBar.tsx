import { Copy, Minus, Square, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { appWindow, DRAG_REGION_ATTR } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { NotificationBell } from './NotificationBell';
import { connectStatus } from '../signin/signin';
import { useStore } from '../../ui/store';
import { ServerControls, SnapshotNoteLine } from './ServerControls';
import { useServerOverviewRefresh } from './serverOverview';
import './titlebar.css';

const drag = { [DRAG_REGION_ATTR]: '' };

/** Whether the window is maximised, read at first and again after every resize. */
function useMaximized(): [boolean, () => void] {
  const [maximized, setMaximized] = useState(false);
  const live = useRef(true);
  const read = useCallback(() => {
    appWindow.isMaximized().then((m) => live.current && setMaximized(m), logFailure('asking whether the window is maximised'));
  }, []);
  useEffect(() => {
    live.current = true;
    read();
    let unlisten: (() => void) | null = null;
    appWindow.onResized(read).then((stop) => (live.current ? (unlisten = stop) : stop()), logFailure('listening for resizes'));
    return () => {
      live.current = false;
      unlisten?.();
    };
  }, [read]);
  return [maximized, read];
}

/**
 * The window's own title bar: drag regions, the server controls, the bell and the window buttons;
 * below it, what the last snapshot made.
 */
export function TitleBar() {
  const [maximized, readMaximized] = useMaximized();
  useServerOverviewRefresh();
  // Under the sign-in overlay only the window's own controls stay live: the server controls' and
  // the bell's menus would open beneath it.
  const signingIn = useStore(connectStatus) !== 'idle';
  const toggleMaximize = () => {
    appWindow.toggleMaximize().then(readMaximized, logFailure('maximising the window'));
  };
  return (
    <>
      <header className="titlebar">
        <div className="titlebar-title" {...drag} onDoubleClick={toggleMaximize}>
          Kettleway
        </div>
        <div className="titlebar-part" inert={signingIn}>
          <ServerControls />
        </div>
        <div className="titlebar-fill" {...drag} onDoubleClick={toggleMaximize} />
        <div className="window-controls">
          <div className="titlebar-part" inert={signingIn}>
            <NotificationBell />
          </div>
          <button
            type="button"
            className="window-button"
            aria-label="Minimize"
            onClick={() => void appWindow.minimize().catch(logFailure('minimising the window'))}
          >
            <Minus size={16} aria-hidden="true" />
          </button>
          <button type="button" className="window-button" aria-label="Maximize" onClick={toggleMaximize}>
            {maximized ? <Copy size={14} aria-hidden="true" className="restore-icon" /> : <Square size={13} aria-hidden="true" />}
          </button>
          <button
            type="button"
            className="window-button close"
            aria-label="Close"
            onClick={() => void appWindow.close().catch(logFailure('closing the window'))}
          >
            <X size={17} aria-hidden="true" />
          </button>
        </div>
      </header>
      <SnapshotNoteLine />
    </>
  );
}
