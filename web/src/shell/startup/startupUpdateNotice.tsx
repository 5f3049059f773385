// The update notice in the notices' strip: the offer, the download's progress, or the failure.
import { Download, X } from 'lucide-react';
import { useStore } from '../../ui/store';
import { dismissUpdate, installUpdate, updateState } from './startupUpdate';
import './startup.css';

export function UpdateNotice() {
  const state = useStore(updateState);
  if (state.kind === 'idle') return null;
  return (
    <div className="update-notice" role="status">
      {state.kind === 'available' && (
        <div className="update-row">
          <span className="update-text">A new version ({state.version}) of Kettleway is available.</span>
          <button type="button" className="button primary" onClick={() => void installUpdate()}>
            Update
          </button>
          <button type="button" className="icon-button update-close" aria-label="Cancel" onClick={dismissUpdate}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
      {state.kind === 'downloading' && (
        <>
          <div className="update-row">
            <Download size={16} aria-hidden="true" />
            <span className="update-text">Downloading update... {state.percent}%</span>
          </div>
          <div className="update-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={state.percent}>
            <div className="update-bar-fill" style={{ width: `${state.percent}%` }} />
          </div>
        </>
      )}
      {state.kind === 'error' && (
        <div className="update-row">
          <span className="update-text">Update failed. Please try again later.</span>
          <button type="button" className="icon-button update-close" aria-label="Dismiss" onClick={dismissUpdate}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}
