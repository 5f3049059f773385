import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { AdminsTab } from './admins/AdminsTab';
import { InvitesTab } from './invites/InvitesTab';
import { ListsTab } from './ListsTab';
import { OnlineTab } from './OnlineTab';
import { PermissionsTab } from './PermissionsTab';
import '../../ui/card.css';
import './players.css';

export const playersTabs: readonly TabDescriptor[] = [
  { id: 'online', label: 'Online', view: OnlineTab },
  { id: 'lists', label: 'Whitelist & Bans', view: ListsTab },
  { id: 'admins', label: 'Roles & Admins', view: AdminsTab },
  { id: 'permissions', label: 'Permissions', view: PermissionsTab },
  { id: 'invites', label: 'Invites', view: InvitesTab },
];

export function PlayersPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="Players" tabs={playersTabs} coreCount={2} initialTab={initialTab} tabRequest={tabRequest} />;
}
