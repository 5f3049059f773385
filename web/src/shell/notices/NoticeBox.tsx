import { X } from 'lucide-react';
import { useId, useState } from 'react';
import { closeNotice, dismissNotice, type Notice } from './notices';
import './notices.css';

/**
 * One notice: its text (its details folded under it), its action if it has one, and its close button.
 * It is no live region of its own: pushNotice says its text once, through the page's live region.
 */
export function NoticeBox({ notice: n }: { notice: Notice }) {
  const [unfolded, setUnfolded] = useState(false);
  const detailsId = useId();
  return (
    <div className={`notice notice-${n.kind}`}>
      <span className="notice-bar" aria-hidden="true" />
      <div className="notice-body">
        <p className="notice-message">{n.message}</p>
        {unfolded && (
          <p id={detailsId} className="notice-message notice-details">
            {n.details}
          </p>
        )}
        {n.details && (
          <button
            type="button"
            className="notice-link-button"
            aria-expanded={unfolded}
            aria-controls={unfolded ? detailsId : undefined}
            onClick={() => setUnfolded((u) => !u)}
          >
            Details
          </button>
        )}
        {n.action && (
          <button
            type="button"
            className="button notice-action"
            onClick={() => {
              dismissNotice(n.id);
              n.action?.run();
            }}
          >
            {n.action.label}
          </button>
        )}
      </div>
      <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => closeNotice(n)}>
        <X size={14} aria-hidden="true" />
      </button>
    </div>
  );
}
