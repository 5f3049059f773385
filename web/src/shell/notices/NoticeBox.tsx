import { X } from 'lucide-react';
import { closeNotice, dismissNotice, type Notice } from './notices';
import './notices.css';

/** One notice: its text, its action if it has one, and its close button. */
export function NoticeBox({ notice: n }: { notice: Notice }) {
  return (
    <div className={`notice notice-${n.kind}`} role="status">
      <span className="notice-bar" aria-hidden="true" />
      <div className="notice-body">
        <p className="notice-message">{n.message}</p>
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
