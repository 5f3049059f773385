import { X } from 'lucide-react';
import { dismissNotice, notices } from './notices';
import { useStore } from '../../ui/store';
import './notices.css';

/** The notices on screen, in the window's bottom right corner, the oldest at the top. */
export function NoticeStack() {
  const list = useStore(notices);
  if (list.length === 0) return null;
  return (
    <div className="notice-stack">
      {list.map((n) => (
        <div key={n.id} className={`notice notice-${n.kind}`} role="status">
          <span className="notice-bar" aria-hidden="true" />
          <p className="notice-message">{n.message}</p>
          <button type="button" className="notice-close" aria-label="Dismiss" onClick={() => dismissNotice(n.id)}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
      ))}
    </div>
  );
}
