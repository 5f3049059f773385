// Start-up work of the page's root.
import { getActiveGame, getDisplayName, setActiveGame, takeFarlinkMigrationNotice } from '../../ipc';
import { logFailure } from '../../platform/log';
import { pushNotice } from '../notices/notices';
import { activeGame, displayName, type GameType } from '../state/stores';

/**
 * Settles the active game: the stored one, or "minecraft" when none is stored (or the stored value
 * is unreadable), which is then stored without waiting for it. When the question fails the game
 * stays unknown and nothing is stored. `live` tells whether the root is still mounted; a late
 * answer is dropped.
 */
export async function settleActiveGame(live: () => boolean = () => true): Promise<void> {
  let answer: GameType | null;
  try {
    answer = await getActiveGame();
  } catch (e) {
    logFailure('reading the active game')(e);
    return;
  }
  if (!live()) return;
  if (answer !== null) {
    activeGame.set(answer);
    return;
  }
  // A failure to store the default is ignored: the next start asks again.
  setActiveGame('minecraft').catch(logFailure('storing the default game'));
  activeGame.set('minecraft');
}

/** How often the display name is asked again while the page stays loaded. */
export const DISPLAY_NAME_REFRESH_MS = 24 * 60 * 60 * 1000;

/**
 * Asks the core for the signed-in account's display name and keeps it in `displayName`; a failure
 * counts as none. `live` tells whether the root is still mounted; a late answer is dropped.
 */
export async function refreshDisplayName(live: () => boolean = () => true): Promise<string | null> {
  let name: string | null = null;
  try {
    name = await getDisplayName();
  } catch (e) {
    logFailure('reading the display name')(e);
  }
  if (live()) displayName.set(name);
  return name;
}

/** Refreshes the display name now and every 24 hours; returns the function that stops it. */
export function startDisplayNameRefresh(): () => void {
  let live = true;
  const isLive = () => live;
  void refreshDisplayName(isLive);
  const timer = setInterval(() => void refreshDisplayName(isLive), DISPLAY_NAME_REFRESH_MS);
  return () => {
    live = false;
    clearInterval(timer);
  };
}

export const MIGRATION_NOTICE_KEY = 'farlink-migration';
export const MIGRATION_NOTICE =
  'Farlink (remote control from the website) now defaults to off and has been turned off for every server here. Re-enable it per-server in Settings → Server if you use it.';

/** The notice's way to the place it names: the router follows the address. */
export const MIGRATION_NOTICE_ACTION = {
  label: 'Open Settings → Server',
  run: () => {
    window.location.hash = '#/settings?tab=server&section=farlink';
  },
};

/**
 * Shows, as a sticky notice, that the one-time migration turned the remote relay off. The core
 * answers true at most once per installation; false or a failure shows nothing.
 */
export async function showMigrationNotice(live: () => boolean = () => true): Promise<void> {
  let due: boolean;
  try {
    due = await takeFarlinkMigrationNotice();
  } catch (e) {
    logFailure('asking for the relay migration notice')(e);
    return;
  }
  if (due && live()) pushNotice('info', MIGRATION_NOTICE, { sticky: true, key: MIGRATION_NOTICE_KEY, action: MIGRATION_NOTICE_ACTION });
}
