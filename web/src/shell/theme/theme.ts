// The page's theme: dark, light, or whatever the system asks for. The choice is kept in local
// storage; the document's root carries the theme in use as `data-theme`, which the stylesheet's
// colour variables follow. Loading this module applies the theme, before anything is drawn.
// The page's typeface, served from the page's own files.
import '@fontsource-variable/geist/wght.css';
import { appWindow } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { createStore } from '../../ui/store';

export type ThemeChoice = 'dark' | 'light' | 'system';
export type Theme = 'dark' | 'light';

const THEME_KEY = 'kettleway.theme';
const LIGHT_QUERY = '(prefers-color-scheme: light)';

export function isThemeChoice(value: unknown): value is ThemeChoice {
  return value === 'dark' || value === 'light' || value === 'system';
}

function readChoice(): ThemeChoice {
  try {
    const stored = localStorage.getItem(THEME_KEY);
    return isThemeChoice(stored) ? stored : 'dark';
  } catch {
    return 'dark';
  }
}

const lightScheme: MediaQueryList | null = typeof window.matchMedia === 'function' ? window.matchMedia(LIGHT_QUERY) : null;

/** The user's choice, read from local storage once, when the page loads. */
export const themeChoice = createStore<ThemeChoice>(readChoice());

/** The theme for a choice: "system" follows the system's light-colour-scheme preference. */
export function resolvedTheme(choice: ThemeChoice = themeChoice.get()): Theme {
  if (choice !== 'system') return choice;
  return lightScheme?.matches ? 'light' : 'dark';
}

/** The theme in use; its subscribers also hear of the system's changes while the choice is "system". */
export const activeTheme = createStore<Theme>(resolvedTheme());

// What the window was last told, so that it is told only of changes.
let windowTheme: Theme | null | undefined;

function applyTheme(): void {
  const theme = resolvedTheme();
  document.documentElement.setAttribute('data-theme', theme);
  activeTheme.set(theme);
  // The window's native parts follow the page: its theme when one is chosen, the system's (which
  // the page then follows too) for "system". Without a window (the test host) this fails, and is logged.
  const forWindow = themeChoice.get() === 'system' ? null : theme;
  if (forWindow !== windowTheme) {
    windowTheme = forWindow;
    appWindow.setTheme(forWindow).catch(logFailure('setting the window theme'));
  }
}

export function setTheme(choice: ThemeChoice): void {
  if (choice === themeChoice.get()) return;
  try {
    localStorage.setItem(THEME_KEY, choice);
  } catch {
    // Storage may be unavailable; the choice still holds for this page load.
  }
  themeChoice.set(choice);
  applyTheme();
}

lightScheme?.addEventListener('change', () => {
  if (themeChoice.get() === 'system') applyTheme();
});

applyTheme();
