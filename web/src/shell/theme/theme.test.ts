import { afterEach, describe, expect, it, vi } from 'vitest';
import { installCore } from '../../test/core';

// A stand-in for the web view's light-scheme media query that the test can flip.
function fakeSystem(light: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: light,
    addEventListener: (_: string, l: () => void) => listeners.add(l),
    removeEventListener: (_: string, l: () => void) => listeners.delete(l),
  };
  vi.stubGlobal('matchMedia', (q: string) => {
    expect(q).toBe('(prefers-color-scheme: light)');
    return query;
  });
  return {
    set(value: boolean) {
      query.matches = value;
      for (const l of [...listeners]) l();
    },
  };
}

async function load(stored: string | null, systemLight = false) {
  localStorage.clear();
  if (stored !== null) localStorage.setItem('kettleway.theme', stored);
  const system = fakeSystem(systemLight);
  vi.resetModules();
  const theme = await import('./theme');
  return { theme, system };
}

const applied = () => document.documentElement.getAttribute('data-theme');

afterEach(() => {
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('theme', () => {
  it.each([
    [null, false, 'dark', 'dark'],
    ['dark', true, 'dark', 'dark'],
    ['light', false, 'light', 'light'],
    ['blue', true, 'dark', 'dark'],
    ['system', true, 'system', 'light'],
    ['system', false, 'system', 'dark'],
  ])('stored %s, system light %s: choice %s, applied %s at load', async (stored, light, choice, theme) => {
    const { theme: t } = await load(stored, light);
    expect(t.themeChoice.get()).toBe(choice);
    expect(applied()).toBe(theme);
  });

  it('choosing "system" in light mode turns light at once and follows the system without a reload', async () => {
    const { theme, system } = await load('dark', true);
    const told = vi.fn();
    theme.activeTheme.subscribe(told);
    theme.setTheme('system');
    expect(localStorage.getItem('kettleway.theme')).toBe('system');
    expect(applied()).toBe('light');
    system.set(false);
    expect(applied()).toBe('dark');
    expect(told.mock.calls).toEqual([['light'], ['dark']]);
    // A fixed choice no longer follows the system.
    theme.setTheme('light');
    system.set(false);
    system.set(true);
    system.set(false);
    expect(applied()).toBe('light');
  });

  it('tells the window the theme chosen, or to follow the system for "system", only when that changes', async () => {
    const calls = installCore();
    const { theme, system } = await load('dark', true);
    theme.setTheme('light');
    system.set(false);
    theme.setTheme('system');
    system.set(true);
    system.set(false);
    theme.setTheme('dark');
    await vi.waitFor(() =>
      expect(calls.filter((c) => c.cmd === 'plugin:window|set_theme').map((c) => c.args.value)).toEqual(['dark', 'light', null, 'dark']),
    );
  });
});
