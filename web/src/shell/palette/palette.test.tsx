import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { navItems } from '../navigation/navigation';
import { CommandPalette } from './CommandPalette';
import { paletteEntries, placeOf, searchPalette } from './entries';

const labels = (q: string) => searchPalette(q).map((e) => e.label);

describe('palette ranking', () => {
  it('offers the sidebar places first, then the others', () => {
    expect(paletteEntries.slice(0, 7).map((e) => [e.id, e.label, e.to])).toEqual(navItems.map((n) => [n.id, n.label, n.to]));
    expect(paletteEntries.map((e) => e.id).slice(-3)).toEqual(['settings', 'account', 'new-server']);
    expect(new Set(paletteEntries.map((e) => e.id)).size).toBe(paletteEntries.length);
  });

  it.each([
    ['server', ['Server', 'All Servers', 'New server']],
    ['log', ['Console', 'Diagnostics › AI Log Analyzer']],
    ['a', ['All Servers', 'Automations', 'AI Generator', 'Appearance', 'Automated Backups', 'Account', 'Players', 'Backups']],
    ['back', ['Backups', 'Automated Backups', 'Cloud Backups']],
    ['ban', ['Whitelist & Bans › Banned Players']],
    ['  SERVER ', ['Server', 'All Servers', 'New server']],
    ['schedule', ['Automations', 'Automated Backups']],
    ['nothing like it', []],
  ])('"%s" gives %j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  // A keyword that names a control or a tab leads there, and the result says where; a label that
  // equals or starts with the query leads to its own place.
  it.each([
    ['theme', 'Account › Theme', '/account?tab=account&place=theme'],
    ['dark', 'Account › Theme', '/account?tab=account&place=theme'],
    ['security', 'Account › Security', '/account?tab=security'],
    ['ram', 'Performance › Max RAM', '/server?tab=performance&place=max-ram'],
    ['ban', 'Whitelist & Bans › Banned Players', '/players?tab=lists&place=banned-players'],
    ['op', 'Whitelist & Bans › Operators', '/players?tab=lists&place=operators'],
    ['kick', 'Players › Online', '/players?tab=online'],
    ['2fa', 'Account', '/account?tab=account'],
    ['whitelist', 'Whitelist & Bans', '/players?tab=lists'],
    ['config', 'Config Search', '/content?tab=library&place=config-search'],
    ['cloud', 'Cloud Backups', '/backups?place=cloud-backup'],
  ])('"%s" leads first to %s (%s)', (query, label, to) => {
    expect(searchPalette(query)[0]).toEqual(expect.objectContaining({ label, to }));
  });

  it('names a tab or a control only where a keyword does', () => {
    const targets = paletteEntries.flatMap((e) => (e.keywords ?? []).filter((k) => typeof k !== 'string'));
    for (const t of targets) expect(placeOf(t.to).tab !== null || placeOf(t.to).place !== null).toBe(true);
    expect(placeOf('/server?tab=performance&place=max-ram')).toEqual({ tab: 'performance', place: 'max-ram' });
    expect(placeOf('/backups')).toEqual({ tab: null, place: null });
  });

  it.each(['', '   '])('an empty query (%j) lists every place in list order', (query) => {
    expect(labels(query)).toEqual(paletteEntries.map((e) => e.label));
  });
});

let here = '';
function Where() {
  const loc = useLocation();
  here = loc.pathname + loc.search;
  return null;
}

function renderPalette() {
  render(
    <MemoryRouter initialEntries={['/backups']}>
      <CommandPalette />
      <input aria-label="view field" />
      <Where />
    </MemoryRouter>,
  );
}

const ctrlK = (target: Element | Document = document, key = 'k') => fireEvent.keyDown(target, { key, ctrlKey: true });
const input = () => screen.getByPlaceholderText('Go to…') as HTMLInputElement;
const shown = () => screen.queryAllByRole('option').map((o) => [o.textContent, o.getAttribute('aria-selected')]);

describe('command palette', () => {
  it('toggles on Ctrl+K or Cmd+K, also from a text field, which gets no K', () => {
    renderPalette();
    const field = screen.getByLabelText('view field');
    field.focus();
    expect(ctrlK(field)).toBe(false); // the default (typing the K) is suppressed
    expect(input()).toHaveProperty('placeholder', 'Go to…');
    expect(document.activeElement).toBe(input());
    ctrlK(input(), 'K');
    expect(screen.queryByPlaceholderText('Go to…')).toBeNull();
    fireEvent.keyDown(document, { key: 'k', metaKey: true });
    expect(screen.queryByPlaceholderText('Go to…')).not.toBeNull();
    fireEvent.keyDown(document, { key: 'k' });
    expect(screen.queryByPlaceholderText('Go to…')).not.toBeNull();
  });

  it('moves the highlight within the results, opens the highlighted place and starts afresh', () => {
    renderPalette();
    ctrlK();
    fireEvent.change(input(), { target: { value: 'server' } });
    expect(shown()).toEqual([
      ['Server', 'true'],
      ['All Servers', 'false'],
      ['New server', 'false'],
    ]);
    for (let i = 0; i < 4; i++) fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(shown()[2]).toEqual(['New server', 'true']);
    fireEvent.keyDown(input(), { key: 'ArrowUp' });
    expect(shown()[1]).toEqual(['All Servers', 'true']);
    // A new query puts the highlight back on the first result.
    fireEvent.change(input(), { target: { value: 'serve' } });
    expect(shown()[0]).toEqual(['Server', 'true']);
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(here).toBe('/all-servers');
    expect(screen.queryByPlaceholderText('Go to…')).toBeNull();
    ctrlK();
    expect(input().value).toBe('');
    expect(shown()).toHaveLength(paletteEntries.length);
  });

  it('opens afresh after Escape, Ctrl+K or the backdrop closed it; mouse highlights and opens', () => {
    renderPalette();
    for (const closeIt of [() => fireEvent.keyDown(document, { key: 'Escape' }), () => ctrlK(input())]) {
      ctrlK();
      fireEvent.change(input(), { target: { value: 'back' } });
      fireEvent.keyDown(input(), { key: 'ArrowDown' });
      closeIt();
      expect(screen.queryByPlaceholderText('Go to…')).toBeNull();
      ctrlK();
      expect(input().value).toBe('');
      expect(shown()[0]).toEqual(['Server', 'true']);
      expect(shown()).toHaveLength(paletteEntries.length);
      ctrlK(input());
    }
    ctrlK();
    fireEvent.change(input(), { target: { value: 'back' } });
    // A press inside the box keeps it open; one on the backdrop closes it.
    fireEvent.mouseDown(input());
    expect(screen.queryByPlaceholderText('Go to…')).not.toBeNull();
    fireEvent.mouseDown(document.querySelector('.palette-backdrop')!);
    expect(screen.queryByPlaceholderText('Go to…')).toBeNull();
    ctrlK();
    expect(input().value).toBe('');
    fireEvent.change(input(), { target: { value: 'back' } });
    const cloud = screen.getByRole('option', { name: 'Cloud Backups' });
    fireEvent.mouseMove(cloud);
    expect(shown()[2]).toEqual(['Cloud Backups', 'true']);
    act(() => cloud.click());
    expect(here).toBe('/backups?place=cloud-backup');
  });

  it('takes the focus to the tab it opened, unless the focus was taken elsewhere first: opened again at once, the palette keeps it', () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout'] });
    // jsdom has no CSS.escape; the names here need no escaping.
    vi.stubGlobal('CSS', { escape: (s: string) => s });
    try {
      // A place of the view shown: its heading stays, and the focus goes on after about a second.
      render(
        <MemoryRouter initialEntries={['/players?tab=permissions']}>
          <CommandPalette />
          <main>
            <h1>Players</h1>
            <div className="tab-bar">
              <button type="button" role="tab" data-tab="invites" aria-selected="true">
                Invites
              </button>
            </div>
          </main>
        </MemoryRouter>,
      );
      const tab = screen.getByRole('tab', { name: 'Invites' });
      const open = (query: string) => {
        ctrlK();
        fireEvent.change(input(), { target: { value: query } });
        fireEvent.keyDown(input(), { key: 'Enter' });
      };
      open('Invites');
      act(() => vi.advanceTimersByTime(5000));
      expect(document.activeElement).toBe(tab);

      // Opened again a frame later, while the view is still looked at.
      open('Invites');
      act(() => vi.advanceTimersByTime(16));
      ctrlK();
      act(() => vi.advanceTimersByTime(5000));
      expect(document.activeElement).toBe(input());
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it('is a combobox whose highlighted option is its active descendant, so that a screen reader says it', () => {
    renderPalette();
    ctrlK();
    const box = screen.getByRole('combobox', { name: 'Go to' });
    expect(box).toBe(input());
    const list = screen.getByRole('listbox', { name: 'Places' });
    expect(box.getAttribute('aria-controls')).toBe(list.id);
    expect(box.getAttribute('aria-expanded')).toBe('true');
    expect(box.getAttribute('aria-autocomplete')).toBe('list');
    const active = () => document.getElementById(box.getAttribute('aria-activedescendant') ?? '');
    expect(active()?.getAttribute('role')).toBe('option');
    expect([active()?.textContent, active()?.getAttribute('aria-selected')]).toEqual(['Server', 'true']);
    fireEvent.change(box, { target: { value: 'back' } });
    fireEvent.keyDown(box, { key: 'ArrowDown' });
    expect([active()?.textContent, active()?.getAttribute('aria-selected')]).toEqual(['Automated Backups', 'true']);
    expect(screen.getAllByRole('option', { selected: true })).toHaveLength(1);
    // The options are no Tab stops: the keyboard stays in the field, which names the one it would open.
    expect(screen.getAllByRole('option').every((o) => o.tabIndex < 0)).toBe(true);
    expect(document.activeElement).toBe(box);
    fireEvent.change(box, { target: { value: 'nothing like it' } });
    expect(box.getAttribute('aria-expanded')).toBe('false');
    expect(box.hasAttribute('aria-activedescendant')).toBe(false);
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
