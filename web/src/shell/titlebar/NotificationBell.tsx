import { Bell } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { useStore } from '../../ui/store';
import { useDismiss } from '../../ui/useDismiss';
import { selectedServer } from '../state/stores';
import { useFeedEntries, type FeedEntry } from './feedSource';

const POPOVER_ENTRIES = 12;

// Entries are counted as seen by the newest one seen, not by their number: the feed keeps at most
// 300 entries per server and can be cleared, and a count would then hide new entries.
function newestId(entries: readonly FeedEntry[]): number {
  return entries.length > 0 ? Number(entries[0].id) : -1;
}

/** The number of entries newer than the newest one seen. */
export function unseenCount(entries: readonly FeedEntry[], seenNewest: number): number {
  let n = 0;
  for (const e of entries) {
    if (Number(e.id) <= seenNewest) break;
    n++;
  }
  return n;
}

export function badgeText(unseen: number): string | null {
  if (unseen <= 0) return null;
  return unseen > 9 ? '9+' : String(unseen);
}

/** The bell in the title bar and its popover of the selected server's latest activity. */
export function NotificationBell() {
  const folder = useStore(selectedServer) || null;
  const entries = useFeedEntries(folder);
  const [open, setOpen] = useState(false);
  const [seen, setSeen] = useState(() => newestId(entries));
  const box = useRef<HTMLDivElement>(null);
  const bellButton = useRef<HTMLButtonElement>(null);
  const navigate = useNavigate();
  const latest = useRef(entries);
  latest.current = entries;

  // Another server's entries count as seen when it is selected.
  useEffect(() => {
    setSeen(newestId(latest.current));
  }, [folder]);

  useDismiss(open, () => setOpen(false), [box], bellButton);

  const badge = badgeText(unseenCount(entries, seen));
  // The name holds the badge's count as it shows it: one who hears the name or says it meets the
  // same text that is drawn.
  return (
    <div className="bell" ref={box}>
      <button
        ref={bellButton}
        type="button"
        className="window-button bell-button"
        aria-label={badge ? `Notifications, ${badge} unseen` : 'Notifications'}
        aria-expanded={open}
        onClick={() => {
          setSeen(newestId(entries));
          setOpen((o) => !o);
        }}
      >
        <Bell size={16} aria-hidden="true" />
        {badge && <span className="bell-badge">{badge}</span>}
      </button>
      {open && (
        <div className="bell-popover">
          {entries.length === 0 ? (
            <p className="bell-empty">No notifications for this server.</p>
          ) : (
            <ul className="bell-list">
              {entries.slice(0, POPOVER_ENTRIES).map((e) => (
                <li key={e.id} className="bell-entry">
                  <span className={`bell-dot${e.type === 'crash' || e.type === 'error' ? ' danger' : ''}`} aria-hidden="true" />
                  <span className="bell-text">
                    <span className="bell-message">{e.message}</span>
                    <span className="bell-meta">
                      {e.server} · <time dateTime={new Date(e.timestamp).toISOString()}>{new Date(e.timestamp).toLocaleTimeString()}</time>
                    </span>
                  </span>
                </li>
              ))}
            </ul>
          )}
          <button
            type="button"
            className="bell-all"
            onClick={() => {
              setOpen(false);
              navigate('/notifications');
            }}
          >
            See all
          </button>
        </div>
      )}
    </div>
  );
}
