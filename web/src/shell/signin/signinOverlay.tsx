// The sign-in overlay: covers the window below the title bar while a website sign-in is waiting
// (Cancel or Escape gives up and leaves the user where they were), then shows its outcome for a
// moment, or until Done or Escape, and returns to the start route. The title bar stays in reach so
// that the window can be moved and closed meanwhile; its server controls and bell wait. The outcome's
// way out is "Done", not "Close": the window's own Close stands in the title bar beside it.
import { Check, X } from 'lucide-react';
import { useEffect, useRef, type ReactNode } from 'react';
import { useNavigate } from 'react-router';
import { cancelWebsiteSignIn, closeConnectResult, connectStatus, reopenSignInPage, watchConnectStatus } from './signin';
import { useStore } from '../../ui/store';
import { useDialog } from '../../ui/useDialog';
import './signin.css';

export function ConnectOverlay() {
  const status = useStore(connectStatus);
  const navigate = useNavigate();
  useEffect(() => watchConnectStatus(() => navigate('/')), [navigate]);
  if (status === 'idle') return null;
  const leaveResult = () => {
    closeConnectResult();
    navigate('/');
  };
  const done = (
    <button type="button" className="button" onClick={leaveResult}>
      Done
    </button>
  );
  return (
    <OverlayBox onCancel={status === 'waiting' ? cancelWebsiteSignIn : leaveResult}>
      {status === 'waiting' && (
        <>
          <p>Log in through your default browser.</p>
          <p className="connect-dim">If it didn't open, please click this button.</p>
          <div className="connect-actions">
            <button type="button" className="button primary" onClick={() => void reopenSignInPage()}>
              Open Login Page
            </button>
            <button type="button" className="button" onClick={cancelWebsiteSignIn}>
              Cancel
            </button>
          </div>
        </>
      )}
      {status === 'success' && (
        <>
          <Check size={48} className="connect-success" aria-hidden="true" />
          <p>Connected successfully!</p>
          {done}
        </>
      )}
      {status === 'error' && (
        <>
          <X size={48} className="connect-error" aria-hidden="true" />
          <p>Unsuccessful connection, please try again later.</p>
          {done}
        </>
      )}
    </OverlayBox>
  );
}

// While it is up the keyboard stays in it; Escape does what its Cancel or Done button does.
function OverlayBox({ children, onCancel }: { children: ReactNode; onCancel: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useDialog(box, { onClose: onCancel });
  return (
    <div ref={box} className="connect-overlay" role="dialog" aria-modal="true" aria-label="Website sign-in" tabIndex={-1}>
      {children}
    </div>
  );
}
