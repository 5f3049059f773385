import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { describe, expect, it, vi } from 'vitest';
import { announcement } from '../../ui/announce';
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

  // The places after the sidebar's, word for word: id, label, target, keywords.
  it('holds every place with its target and keywords', () => {
    expect(paletteEntries.slice(7).map((e) => [e.id, e.label, e.to, ...(e.keywords ?? [])])).toEqual([
      ['console', 'Console', '/server?tab=console', 'logs', 'command'],
      ['automations', 'Automations', '/server?tab=automations', 'schedule', 'restart', 'rules'],
      ['performance', 'Performance', '/server?tab=performance', 'jvm', 'ram', 'docker', 'tuning'],
      ['diagnostics', 'Diagnostics', '/server?tab=diagnostics', 'crash', 'auto debugger', 'log analyzer'],
      ['whitelist', 'Whitelist & Bans', '/players?tab=lists', 'ban', 'kick', 'allow'],
      ['admins', 'Roles & Admins', '/players?tab=admins', 'permission', 'operator', 'op', 'audit', 'log'],
      ['permissions', 'Permissions', '/players?tab=permissions', 'luckperms', 'groups'],
      ['invites', 'Invites', '/players?tab=invites', 'share', 'link'],
      ['config-search', 'Config Search', '/content?tab=library&place=config-search', 'yaml', 'toml', 'find setting'],
      ['ai-generator', 'AI Generator', '/content?tab=ai', 'plugin', 'config generator', 'anthropic'],
      ['appearance', 'Appearance', '/world?tab=appearance', 'icon', 'motd', 'description'],
      ['files', 'Files', '/world?tab=files', 'file manager', 'edit', 'upload'],
      ['livemap', 'Live Map', '/world?tab=livemap', 'dynmap', 'bluemap'],
      ['domain', 'Custom Domain', '/networking?tab=domain', 'dns', 'srv', 'duckdns'],
      ['automated-backups', 'Automated Backups', '/backups?place=backup-schedule', 'schedule'],
      ['cloud-backups', 'Cloud Backups', '/backups?place=cloud-backup', 'r2', 'offsite'],
      ['notifications', 'Notifications', '/notifications', 'alerts'],
      ['settings', 'Settings', '/settings', 'preferences', 'api key', 'game'],
      ['account', 'Account', '/account?tab=account', 'security', '2fa', 'changelog', 'theme', 'dark', 'light'],
      ['new-server', 'New server', '/wizard', 'create', 'add'],
    ]);
  });

  it.each([
    ['server', ['Server', 'All Servers', 'New server']],
    ['log', ['Console', 'Diagnostics', 'Roles & Admins', 'Account']],
    ['a', ['All Servers', 'Automations', 'AI Generator', 'Appearance', 'Automated Backups', 'Account', 'Players', 'Backups']],
    ['back', ['Backups', 'Automated Backups', 'Cloud Backups']],
    ['ban', ['Whitelist & Bans']],
    ['SERVER', ['Server', 'All Servers', 'New server']],
    ['  server  ', ['Server', 'All Servers', 'New server']],
    ['schedule', ['Automations', 'Automated Backups']],
    ['nothing like it', []],
  ])('"%s" gives %j', (query, expected) => {
    expect(labels(query)).toEqual(expected);
  });

  // Found by a keyword alone, a result leads to the control or the tab the keyword names and says
  // which; found by its label, or by a keyword that names nothing, to its entry's own place.
  it.each([
    [
      'log',
      [
        ['Console', '/server?tab=console', undefined],
        ['Diagnostics', '/server?tab=diagnostics&place=log-analyzer', 'AI Log Analyzer'],
        ['Roles & Admins', '/players?tab=admins', undefined],
        ['Account', '/account?tab=account', undefined],
      ],
    ],
    ['ban', [['Whitelist & Bans', '/players?tab=lists', undefined]]],
    ['theme', [['Account', '/account?tab=account&place=theme', 'Theme']]],
    ['DARK', [['Account', '/account?tab=account&place=theme', 'Theme']]],
    ['security', [['Account', '/account?tab=security', 'Security tab']]],
    ['2fa', [['Account', '/account?tab=account', undefined]]],
    ['ram', [['Performance', '/server?tab=performance&place=max-ram', 'Max RAM']]],
    ['kick', [['Whitelist & Bans', '/players?tab=online', 'Online tab']]],
    // "op" also starts "operator": the keyword equal to the query is the one that leads. "anthropic"
    // holds it too and names nothing: AI Generator leads to its own place.
    [
      'op',
      [
        ['Roles & Admins', '/players?tab=lists&place=operators', 'Whitelist & Bans › Operators'],
        ['AI Generator', '/content?tab=ai', undefined],
      ],
    ],
    ['debug', [['Diagnostics', '/server?tab=diagnostics&place=auto-debugger', 'Auto Debugger']]],
    ['account', [['Account', '/account?tab=account', undefined]]],
    [
      'config',
      [
        ['Config Search', '/content?tab=library&place=config-search', undefined],
        ['AI Generator', '/content?tab=ai&place=config-generator', 'Config Generator'],
      ],
    ],
    ['cloud', [['Cloud Backups', '/backups?place=cloud-backup', undefined]]],
  ])('"%s" leads to %j', (query, expected) => {
    expect(searchPalette(query).map((r) => [r.label, r.to, r.where])).toEqual(expected);
  });

  it('reaches every control or tab a keyword names by that keyword, and names a tab or a control there', () => {
    for (const entry of paletteEntries) {
      for (const [word, lead] of Object.entries(entry.leads ?? {})) {
        expect(entry.keywords).toContain(word);
        expect(searchPalette(word)).toContainEqual({ id: entry.id, label: entry.label, to: lead.to, where: lead.where });
        const { tab, place } = placeOf(lead.to);
        expect(tab !== null || place !== null).toBe(true);
      }
    }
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
/** Each result as a screen reader names it (its label alone), and whether it is highlighted. */
const shown = () => screen.queryAllByRole('option').map((o) => [nameOf(o), o.getAttribute('aria-selected')]);
const nameOf = (el: Element) => document.getElementById(el.getAttribute('aria-labelledby') ?? '')?.textContent;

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

  it('shows a result found by a keyword by its label, says where it leads, and opens that place', () => {
    renderPalette();
    ctrlK();
    fireEvent.change(input(), { target: { value: 'log' } });
    expect(shown().map(([label]) => label)).toEqual(['Console', 'Diagnostics', 'Roles & Admins', 'Account']);
    // Its name is the label; where the keyword leads is its description, shown smaller beside it.
    const diagnostics = screen.getByRole('option', { name: 'Diagnostics', description: 'AI Log Analyzer' });
    expect(screen.getByRole('option', { name: 'Console', description: '' })).toBeTruthy();
    // The text it draws is its label; where it leads is drawn from an attribute beside it, no text of its own.
    const drawn = diagnostics.querySelector<HTMLElement>('.palette-where');
    expect([drawn?.dataset.where, drawn?.textContent, drawn?.getAttribute('aria-hidden')]).toEqual(['AI Log Analyzer', '', 'true']);
    fireEvent.keyDown(input(), { key: 'ArrowDown' });
    expect(diagnostics.getAttribute('aria-selected')).toBe('true');
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(here).toBe('/server?tab=diagnostics&place=log-analyzer');
    // Found by its label, the same place leads to its own target.
    ctrlK();
    fireEvent.change(input(), { target: { value: 'diagnostics' } });
    expect(screen.getByRole('option', { name: 'Diagnostics', description: '' })).toBeTruthy();
    fireEvent.keyDown(input(), { key: 'Enter' });
    expect(here).toBe('/server?tab=diagnostics');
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

  it("takes the focus to the pressed button of the place's group, unless a script moved it first", () => {
    vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'setTimeout', 'clearTimeout'] });
    vi.stubGlobal('CSS', { escape: (s: string) => s });
    try {
      const view = (themes: boolean) => (
        <MemoryRouter initialEntries={['/account?tab=account']}>
          <CommandPalette />
          <main>
            <h1>Account</h1>
            <input aria-label="view field" />
            {themes && (
              <div data-place="theme">
                <button type="button" aria-pressed="false">
                  Light
                </button>
                <button type="button" aria-pressed="true">
                  Dark
                </button>
              </div>
            )}
          </main>
        </MemoryRouter>
      );
      const open = (query: string) => {
        ctrlK();
        fireEvent.change(input(), { target: { value: query } });
        fireEvent.keyDown(input(), { key: 'Enter' });
      };
      const { rerender } = render(view(true));
      open('theme');
      act(() => vi.advanceTimersByTime(5000));
      expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Dark' }));

      // The group is drawn late; meanwhile the view's own script put the focus on its field.
      rerender(view(false));
      open('theme');
      act(() => vi.advanceTimersByTime(1500));
      expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Account' }));
      act(() => screen.getByLabelText('view field').focus());
      rerender(view(true));
      act(() => vi.advanceTimersByTime(5000));
      expect(document.activeElement).toBe(screen.getByLabelText('view field'));
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });

  it.each(['port', 'backup schedule'])('says that nothing matches "%s", in the box and aloud', (query) => {
    renderPalette();
    ctrlK();
    announcement.set('');
    fireEvent.change(input(), { target: { value: query } });
    expect(screen.queryByRole('listbox')).toBeNull();
    const none = screen.getByText('No matches.');
    expect(input().getAttribute('aria-describedby')).toBe(none.id);
    expect(announcement.get()).toBe('No matches.');
    fireEvent.change(input(), { target: { value: 'back' } });
    expect(screen.queryByText('No matches.')).toBeNull();
    expect(input().hasAttribute('aria-describedby')).toBe(false);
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
