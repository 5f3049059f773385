import { TabbedPage } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { ListsTab } from './ListsTab';
import { OnlineTab } from './OnlineTab';
import { PermissionsTab } from './PermissionsTab';
import '../../ui/card.css';
import './players.css';

// The vendor-account tabs are filled in by their area.
const Empty = () => null;

export const playersTabs: readonly TabDescriptor[] = [
  { id: 'online', label: 'Online', view: OnlineTab },
  { id: 'lists', label: 'Whitelist & Bans', view: ListsTab },
  { id: 'admins', label: 'Roles & Admins', view: Empty },
  { id: 'permissions', label: 'Permissions', view: PermissionsTab },
  { id: 'invites', label: 'Invites', view: Empty },
];

export function PlayersPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Players" tabs={playersTabs} coreCount={2} initialTab={initialTab} />;
}
