// The console preferences: page-wide values kept in local storage, so that an open console follows
// a change made on the Settings page at once. The mods view reads the compatibility switch.
import { createStore, type Store } from '../../../ui/store';

export const VIRTUALIZE_CONSOLE_KEY = 'kettleway.virtualizeConsole';
export const HIDE_RCON_MESSAGES_KEY = 'kettleway.hideRconMessages';
export const AUTO_CHECK_MOD_COMPATIBILITY_KEY = 'kettleway.autoCheckModCompatibility';

export interface Preference {
  readonly key: string;
  readonly store: Store<boolean>;
  /** Changes the value and stores it; setting the value it already has does nothing. */
  set(value: boolean): void;
}

function stored(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    // An unreadable store counts as nothing stored.
    return null;
  }
}

/** A switch that is on only for "true" (`defaultOn` false) or off only for "false" (`defaultOn` true). */
function preference(key: string, defaultOn: boolean): Preference {
  const text = stored(key);
  const store = createStore(defaultOn ? text !== 'false' : text === 'true');
  return {
    key,
    store,
    set(value) {
      if (store.get() === value) return;
      try {
        localStorage.setItem(key, value ? 'true' : 'false');
      } catch {
        // The value still holds for this page load.
      }
      store.set(value);
    },
  };
}

/** Draw only the console lines in view. Off unless "true" is stored. */
export const virtualizeConsole = preference(VIRTUALIZE_CONSOLE_KEY, false);
/** Hide the lines that RCON connections cause. On unless "false" is stored. */
export const hideRconMessages = preference(HIDE_RCON_MESSAGES_KEY, true);
/** Re-check mod compatibility automatically. Off unless "true" is stored. */
export const autoCheckModCompatibility = preference(AUTO_CHECK_MOD_COMPATIBILITY_KEY, false);
