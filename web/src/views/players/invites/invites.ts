// The Invites tab's rules that need no screen: names, addresses, the age warning, player names.

/** How often the list is read again. */
export const INVITES_REFRESH_MS = 20_000;
/** Invites older than this may carry an address that has changed since. */
export const INVITE_AGE_LIMIT_MS = 168 * 60 * 60 * 1000;
export const DEFAULT_PORT = '25565';

/** The last component of a folder path, trailing "/" and "\" removed first. */
export function serverNameOf(folder: string): string {
  const trimmed = folder.replace(/[/\\]+$/, '');
  const parts = trimmed.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

/** Whether the invite is older than the age limit; an unreadable date never is. */
export function isOldInvite(createdAt: string, now: number): boolean {
  const made = Date.parse(createdAt);
  return !Number.isNaN(made) && now - made > INVITE_AGE_LIMIT_MS;
}

/** A Minecraft player name as the game allows it: 1 to 16 letters, digits or underscores. */
export function isPlayerName(name: string): boolean {
  return /^[A-Za-z0-9_]{1,16}$/.test(name);
}
