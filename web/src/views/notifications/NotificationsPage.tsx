import { LogIn, LogOut, RotateCcw, Skull, TriangleAlert, Trophy, Zap, type LucideIcon } from 'lucide-react';
import { useState } from 'react';
import { Link } from 'react-router';
import { activityFeed, activityFor, clearActivity, type ActivityType } from '../../shell/polling/activityFeed';
import { PageHeader } from '../../ui/PageHeader';
import { useStore } from '../../ui/store';
import { selectedServer } from '../../shell/state/stores';
import { TabBar } from '../../ui/TabBar';
import { announce } from '../../ui/announce';
import './notifications.css';

type Filter = 'all' | ActivityType;

const FILTERS: readonly { id: Filter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'join', label: 'Join' },
  { id: 'leave', label: 'Leave' },
  { id: 'advancement', label: 'Advancement' },
  { id: 'restart', label: 'Restart' },
  { id: 'error', label: 'Error' },
  { id: 'crash', label: 'Crash' },
  { id: 'automation', label: 'Automation' },
];

/** Each kind's mark: its icon and the colour it is drawn in. */
const MARKS: Record<ActivityType, { icon: LucideIcon; color: string }> = {
  join: { icon: LogIn, color: 'var(--accent)' },
  leave: { icon: LogOut, color: 'var(--text-dim)' },
  advancement: { icon: Trophy, color: '#FFAA00' },
  restart: { icon: RotateCcw, color: 'var(--text-dim)' },
  error: { icon: TriangleAlert, color: 'var(--danger)' },
  crash: { icon: Skull, color: 'var(--danger)' },
  automation: { icon: Zap, color: 'var(--accent)' },
};

const timeOfDay = (ms: number) => new Date(ms).toLocaleTimeString();

/** The activity feed of the selected server. */
export function NotificationsPage() {
  const folder = useStore(selectedServer);
  useStore(activityFeed);
  const entries = activityFor(folder);
  const [filter, setFilter] = useState<Filter>('all');
  const shown = filter === 'all' ? entries : entries.filter((e) => e.type === filter);

  return (
    <section className="view notifications-view">
      <PageHeader title="Notifications" />
      <p className="dim notifications-intro">
        Recent events for the currently selected server: joins, leaves, advancements, restarts, and errors. Scoped per-server (switching
        servers on the <Link to="/server">Server page</Link> shows that server's own history) and kept only for this session; it clears when
        Kettleway is closed.
      </p>
      <div className="notifications-bar">
        <TabBar tabs={FILTERS} active={filter} onChange={(id) => setFilter(id as Filter)} size="mini" label="Show" />
        {/* Emptied, the list leaves Clear All marked unavailable, not disabled: the focus stays on it. */}
        <button
          type="button"
          className="button"
          aria-disabled={entries.length === 0 || undefined}
          onClick={() => {
            if (entries.length === 0) return;
            clearActivity(folder);
            announce('All notifications cleared.');
          }}
        >
          Clear All
        </button>
      </div>
      {shown.length === 0 ? (
        <p className="dim">No notifications yet.</p>
      ) : (
        <ul className="notification-list">
          {shown.map((e) => {
            const { icon: Icon, color } = MARKS[e.type] ?? MARKS.automation;
            return (
              <li key={e.id} className="notification-row">
                <Icon size={16} color={color} aria-label={e.type} />
                <span className="notification-time dim">{timeOfDay(e.timestamp)}</span>
                <span className="notification-server">{e.server}</span>
                <span className="notification-message">{e.message}</span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
