// The Automations tab's "Recent runs" card: the automation engine's last actions on this server.
import { activityFeed, activityFor } from '../../../shell/polling/activityFeed';
import { Card } from '../../../ui/Card';
import { useStore } from '../../../ui/store';

export function RecentRunsCard({ folder }: { folder: string }) {
  useStore(activityFeed);
  const runs = activityFor(folder)
    .filter((e) => e.type === 'automation')
    .slice(0, 20);
  return (
    <Card title="Recent runs">
      {runs.length === 0 ? (
        <p className="automations-empty">Nothing&apos;s run yet. Executed actions (and their result or error) show up here.</p>
      ) : (
        <ul className="automations-list">
          {runs.map((e) => (
            <li key={e.id} className="automations-run">
              <span className="automations-dim">{new Date(e.timestamp).toLocaleTimeString()}</span> {e.message}
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}
