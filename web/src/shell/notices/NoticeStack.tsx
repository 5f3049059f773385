import { X } from 'lucide-react';
import { closeNotice, dismissNotice, notices } from './notices';
import { useStore } from '../../ui/store';
import './notices.css';

/** The notices on screen, in the notices' strip below the title bar, the oldest at the top. */
export function NoticeStack() {
  const list = useStore(notices);
  if (list.length === 0) return null;
  return (
    <div className="notice-stack">
      {list.map((n) => (
        <div key={n.id} className={`notice notice-${n.kind}`} role="status">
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
      ))}
    </div>
  );
}
