import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Modal, type ModalSize } from './Modal';
import { TabBar } from './TabBar';
import { TabbedPage } from './TabbedPage';
import { WholeName } from './WholeName';
import type { TabDescriptor } from './TabBar';

const view = (text: string) => () => <p>{text} body</p>;
const tabs: TabDescriptor[] = [
  { id: 'online', label: 'Online', view: view('Online') },
  { id: 'lists', label: 'Whitelist & Bans', view: view('Lists') },
  { id: 'admins', label: 'Roles & Admins', view: view('Admins') },
  { id: 'permissions', label: 'Permissions', view: view('Permissions') },
  { id: 'invites', label: 'Invites', view: view('Invites') },
];

// The bar's controls in order: its tabs, then the "More" menu button beside the tab list.
const tabNames = () => Array.from(document.querySelectorAll('[role="tab"], .tab-more > button'), (t) => t.textContent);
const selected = () =>
  Array.from(document.querySelectorAll('[role="tab"][aria-selected="true"], .tab-more > button.selected'), (t) => t.textContent);

describe('TabBar', () => {
  it.each([
    ['without overflowFrom', undefined, ['Online', 'Whitelist & Bans', 'Roles & Admins', 'Permissions', 'Invites']],
    ['with overflowFrom equal to the count', 5, ['Online', 'Whitelist & Bans', 'Roles & Admins', 'Permissions', 'Invites']],
    ['with overflowFrom 2', 2, ['Online', 'Whitelist & Bans', 'More']],
    ['with overflowFrom 0 (the active tab names the menu button)', 0, ['Online']],
  ])('%s', (_name, overflowFrom, expected) => {
    render(<TabBar tabs={tabs} active="online" onChange={() => {}} overflowFrom={overflowFrom} />);
    expect(tabNames()).toEqual(expected);
  });

  it('names the active overflow tab on the More button, and its menu changes and closes', () => {
    const onChange = vi.fn();
    const { rerender } = render(<TabBar tabs={tabs} active="invites" onChange={onChange} overflowFrom={2} />);
    expect(selected()).toEqual(['Invites']);
    fireEvent.click(screen.getByRole('button', { name: 'Invites' }));
    expect(screen.getAllByRole('menuitem').map((m) => m.textContent)).toEqual(['Roles & Admins', 'Permissions', 'Invites']);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Permissions' }));
    expect(onChange).toHaveBeenCalledWith('permissions');
    expect(screen.queryByRole('menu')).toBeNull();

    rerender(<TabBar tabs={tabs} active="lists" onChange={onChange} overflowFrom={2} />);
    expect(selected()).toEqual(['Whitelist & Bans']);
    fireEvent.click(screen.getByRole('button', { name: 'More' }));
    fireEvent.mouseDown(screen.getByRole('menuitem', { name: 'Invites' }));
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('TabBar keys', () => {
  it('moves along the tab list with the arrows, Home and End, choosing as it goes, with one Tab stop', () => {
    const onChange = vi.fn();
    render(<TabBar tabs={tabs} active="lists" onChange={onChange} overflowFrom={3} />);
    const list = screen.getAllByRole('tab');
    expect(list.map((t) => t.tabIndex)).toEqual([-1, 0, -1]);
    expect(screen.getByRole('tablist').contains(screen.getByRole('button', { name: 'More' }))).toBe(false);
    list[1].focus();
    for (const [key, to] of [
      ['ArrowRight', 2],
      ['ArrowRight', 0],
      ['ArrowLeft', 2],
      ['Home', 0],
      ['End', 2],
    ] as const) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(document.activeElement).toBe(list[to]);
      expect(onChange).toHaveBeenLastCalledWith(tabs[to].id);
    }
  });

  it('opens the "More" menu on an item by key, goes round it with Up and Down, and leaves the focus on its button', () => {
    const onChange = vi.fn();
    render(<TabBar tabs={tabs} active="online" onChange={onChange} overflowFrom={2} />);
    const more = screen.getByRole('button', { name: 'More' });
    more.focus();
    fireEvent.keyDown(more, { key: 'ArrowDown' });
    const items = screen.getAllByRole('menuitem');
    expect(document.activeElement).toBe(items[0]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowUp' });
    expect(document.activeElement).toBe(items[2]);
    fireEvent.keyDown(document.activeElement!, { key: 'ArrowDown' });
    expect(document.activeElement).toBe(items[0]);
    fireEvent.click(items[1]);
    expect(onChange).toHaveBeenCalledWith('permissions');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
  });
});

describe('TabbedPage', () => {
  const page = (initialTab?: string | null) => <TabbedPage title="Players" tabs={tabs} coreCount={2} initialTab={initialTab} />;

  it.each([
    ['no tab', undefined, 'Online'],
    ['a known inline tab', 'lists', 'Lists'],
    ['a known overflow tab', 'invites', 'Invites'],
    ['an unknown tab', 'search', 'Online'],
  ])('opens with %s on the right tab', (_name, initial, body) => {
    render(page(initial));
    expect(screen.getByRole('tabpanel').textContent).toBe(`${body} body`);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Players');
  });

  it('follows a later requested tab, ignores an unknown one, and lets the user choose', () => {
    const { rerender } = render(page('lists'));
    rerender(page('admins'));
    expect(screen.getByRole('tabpanel').textContent).toBe('Admins body');
    expect(selected()).toEqual(['Roles & Admins']);
    rerender(page('nope'));
    expect(screen.getByRole('tabpanel').textContent).toBe('Admins body');
    fireEvent.click(screen.getByRole('tab', { name: 'Online' }));
    expect(screen.getByRole('tabpanel').textContent).toBe('Online body');
  });
});

describe('TabBar menu', () => {
  it('closes on Escape and on a press outside, and Escape gives the focus back to its button', () => {
    render(<TabBar tabs={tabs} active="online" onChange={() => {}} overflowFrom={2} />);
    const more = screen.getByRole('button', { name: 'More' });
    act(() => more.click());
    screen.getByRole('menuitem', { name: 'Invites' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(more);
    act(() => more.click());
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });
});

describe('Modal', () => {
  const modal = (size: ModalSize, onClose: () => void, open = true) => (
    <Modal open={open} title="Restore?" size={size} onClose={onClose}>
      <p>content</p>
    </Modal>
  );
  const clickOn = (el: Element) => {
    fireEvent.mouseDown(el);
    fireEvent.click(el);
  };

  it('closes on a click outside the box but not inside it', () => {
    const onClose = vi.fn();
    render(modal('default', onClose));
    clickOn(screen.getByText('content'));
    expect(onClose).not.toHaveBeenCalled();
    // Pressed inside and released outside is no click outside.
    fireEvent.mouseDown(screen.getByText('content'));
    fireEvent.click(document.querySelector('.modal-overlay')!);
    expect(onClose).not.toHaveBeenCalled();
    clickOn(document.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
  });

  it('is named by its title, each open dialog by its own', () => {
    render(
      <>
        <Modal open title="Browse" size="full" onClose={() => {}} />
        <Modal
          open
          title={
            <>
              Add <em>This</em> Server
            </>
          }
          onClose={() => {}}
        />
      </>,
    );
    expect(screen.getAllByRole('dialog').map((d) => d.getAttribute('aria-labelledby') !== null)).toEqual([true, true]);
    expect(screen.getByRole('dialog', { name: 'Browse' })).toBeTruthy();
    expect(screen.getByRole('dialog', { name: 'Add This Server' })).toBeTruthy();
  });

  it('at full size closes only by its Close button', () => {
    const onClose = vi.fn();
    render(modal('full', onClose));
    clickOn(document.querySelector('.modal-overlay')!);
    expect(onClose).not.toHaveBeenCalled();
    act(() => screen.getByRole('button', { name: 'Close' }).click());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('takes the focus when it opens, and Escape closes the topmost dialog only', () => {
    const closeBrowser = vi.fn();
    const closeConfirm = vi.fn();
    const dialogs = (confirm: boolean) => (
      <>
        <button type="button">Browse</button>
        <Modal open title="Browse" size="full" onClose={closeBrowser}>
          <input aria-label="Search" />
        </Modal>
        <Modal open={confirm} title="Restore?" onClose={closeConfirm}>
          <p>Overwrite the world?</p>
          <button type="button">Cancel</button>
        </Modal>
      </>
    );
    const { rerender } = render(dialogs(false));
    expect(document.activeElement).toBe(screen.getByRole('textbox', { name: 'Search' }));
    rerender(dialogs(true));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));

    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(closeConfirm).toHaveBeenCalledTimes(1);
    expect(closeBrowser).not.toHaveBeenCalled();
    rerender(dialogs(false));
    fireEvent.keyDown(document.body, { key: 'Enter' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(closeBrowser).toHaveBeenCalledTimes(1);
    expect(closeConfirm).toHaveBeenCalledTimes(1);
  });

  it('keeps the focus inside: Tab and Shift+Tab cycle through its controls, and closing gives it back', () => {
    const dialog = (open: boolean) => (
      <>
        <button type="button">Add Server</button>
        <Modal open={open} title="Add a Server" onClose={() => {}}>
          <input aria-label="Name" />
          <button type="button" disabled>
            Skipped
          </button>
          <button type="button">Cancel</button>
          <button type="button">Create</button>
        </Modal>
      </>
    );
    const { rerender } = render(dialog(false));
    const opener = screen.getByRole('button', { name: 'Add Server' });
    opener.focus();
    rerender(dialog(true));
    const name = screen.getByRole('textbox', { name: 'Name' });
    const create = screen.getByRole('button', { name: 'Create' });
    const tab = (shiftKey = false) => fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey });
    expect(document.activeElement).toBe(name);
    tab();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Cancel' }));
    tab();
    expect(document.activeElement).toBe(create);
    tab();
    expect(document.activeElement).toBe(name);
    tab(true);
    expect(document.activeElement).toBe(create);
    // Focus that got behind the dialog comes back in at the first control.
    opener.focus();
    tab();
    expect(document.activeElement).toBe(name);
    // From the dialog's own frame (a click on its background) Shift+Tab goes back to the last control.
    const frame = screen.getByRole('dialog');
    frame.focus();
    tab(true);
    expect(document.activeElement).toBe(create);
    frame.focus();
    tab();
    expect(document.activeElement).toBe(name);
    rerender(dialog(false));
    expect(document.activeElement).toBe(opener);
  });

  it('renders nothing when closed', () => {
    render(modal('large', () => {}, false));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('WholeName', () => {
  // The runs of text between the places a line may break: after each run of separators or spaces.
  it.each([
    ['backup-2026-12-16_14-22.zip', ['backup-', '2026-', '12-', '16_', '14-', '22.', 'zip']],
    ['Our family weekend server', ['Our ', 'family ', 'weekend ', 'server']],
    ['before the nether - update 2.zip', ['before ', 'the ', 'nether - ', 'update ', '2.', 'zip']],
    ['plain', ['plain']],
  ])('breaks %j after its separators and spaces, and keeps it whole', (name, runs) => {
    const { container } = render(<WholeName name={name} />);
    const shown = container.querySelector('.whole-name')!;
    expect(shown.innerHTML.split('<wbr>')).toEqual(runs);
    expect(shown.textContent).toBe(name);
    expect(shown.getAttribute('title')).toBe(name);
  });
});
