import { TabbedPage } from '../../shell/TabbedPage';
import type { TabDescriptor } from '../../shell/TabBar';

// The tabs' own views are filled in by their areas.
const Empty = () => null;

export const playersTabs: readonly TabDescriptor[] = [
  { id: 'online', label: 'Online', view: Empty },
  { id: 'lists', label: 'Whitelist & Bans', view: Empty },
  { id: 'admins', label: 'Roles & Admins', view: Empty },
  { id: 'permissions', label: 'Permissions', view: Empty },
  { id: 'invites', label: 'Invites', view: Empty },
];

export function PlayersPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Players" tabs={playersTabs} coreCount={2} initialTab={initialTab} />;
}
