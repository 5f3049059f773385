import { Archive, FolderCog, LayoutDashboard, Network, Server, Store, Users, type LucideIcon } from 'lucide-react';

export interface NavItem {
  id: string;
  label: string;
  to: string;
  icon: LucideIcon;
}

/** The sidebar's links, in order; the command palette offers the same seven first. */
export const navItems: readonly NavItem[] = [
  { id: 'server', label: 'Server', to: '/server', icon: LayoutDashboard },
  { id: 'players', label: 'Players', to: '/players', icon: Users },
  { id: 'content', label: 'Content', to: '/content', icon: Store },
  { id: 'world', label: 'World & Files', to: '/world', icon: FolderCog },
  { id: 'networking', label: 'Networking', to: '/networking', icon: Network },
  { id: 'backups', label: 'Backups', to: '/backups', icon: Archive },
  { id: 'all-servers', label: 'All Servers', to: '/all-servers', icon: Server },
];

/** A link is active when the current path is its target or lies below it, ignoring case. */
export function isActivePath(current: string, target: string): boolean {
  const c = current.toLowerCase();
  const t = target.toLowerCase().replace(/\/+$/, '');
  return c === t || c.startsWith(`${t}/`);
}
