// The five permissions of a server admin and the three role presets.
import type { AdminPermissions, ServerAdmin } from '../../../ipc';

export type Flag = keyof AdminPermissions;

export const permissionLabels: readonly { flag: Flag; label: string; short: string }[] = [
  { flag: 'can_console', label: 'Console commands', short: 'Console' },
  { flag: 'can_restart', label: 'Restart server', short: 'Restart' },
  { flag: 'can_backups', label: 'Backups', short: 'Backups' },
  { flag: 'can_files', label: 'File manager', short: 'Files' },
  { flag: 'can_whitelist', label: 'Whitelist & bans', short: 'Whitelist' },
];

export const noPermissions: AdminPermissions = {
  can_console: false,
  can_restart: false,
  can_backups: false,
  can_files: false,
  can_whitelist: false,
};

export const roles: readonly { name: string; flags: AdminPermissions; help: string }[] = [
  {
    name: 'Viewer',
    flags: noPermissions,
    help: "Can't do anything yet - just has an account linked to this server. Turn on individual permissions below if needed.",
  },
  {
    name: 'Moderator',
    flags: { ...noPermissions, can_console: true, can_whitelist: true },
    help: 'Can send console commands and manage the whitelist/bans - the usual amount of trust for a helper.',
  },
  {
    name: 'Co-Owner',
    flags: { can_console: true, can_restart: true, can_backups: true, can_files: true, can_whitelist: true },
    help: 'Can do everything you can do on this server, short of removing you.',
  },
];

/** The five flags of an admin record. */
export function permissionsOf(admin: AdminPermissions): AdminPermissions {
  const { can_console, can_restart, can_backups, can_files, can_whitelist } = admin;
  return { can_console, can_restart, can_backups, can_files, can_whitelist };
}

/** The admin's name: the profile's display name, else its e-mail, else the user id. */
export function adminName(admin: ServerAdmin): string {
  return admin.profiles?.display_name || admin.profiles?.email || admin.admin_user_id;
}

/** The short labels of the set flags, or "None". */
export function grantsText(admin: AdminPermissions): string {
  const set = permissionLabels.filter((p) => admin[p.flag]).map((p) => p.short);
  return set.length ? set.join(', ') : 'None';
}
