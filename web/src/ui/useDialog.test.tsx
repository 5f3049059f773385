// Tab and Shift+Tab as each engine reports them: Chromium names the key "Tab"; WebKitGTK names
// Shift+Tab's key otherwise (ISO_Left_Tab) but gives it Tab's key code, 9.
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { startFocusRing } from '../shell/theme/focusRing';
import { Modal } from './Modal';

const keys = [
  ['Tab by its name', { key: 'Tab' }],
  ['Shift+Tab by its name', { key: 'Tab', shiftKey: true }],
  ['Shift+Tab by its key code alone', { key: 'Unidentified', keyCode: 9, shiftKey: true }],
  ['Tab by its key code alone', { key: 'Unidentified', keyCode: 9 }],
] as const;

describe.each(keys)('%s', (_name, key) => {
  let stop = () => {};
  afterEach(() => stop());

  it('moves the focus round the dialog, never behind it', () => {
    render(
      <>
        <button type="button">Behind</button>
        <Modal open title="Add a Server" onClose={() => {}}>
          <input aria-label="Name" />
          <button type="button">Create</button>
        </Modal>
      </>,
    );
    const name = screen.getByRole('textbox', { name: 'Name' });
    const create = screen.getByRole('button', { name: 'Create' });
    expect(document.activeElement).toBe(name);
    // From the first control, Shift+Tab wraps to the last and Tab goes on to it.
    fireEvent.keyDown(name, key);
    expect(document.activeElement).toBe(create);
    fireEvent.keyDown(create, key);
    expect(document.activeElement).toBe(name);
  });

  it('shows the focus ring', () => {
    const root = document.createElement('div');
    stop = startFocusRing(root);
    fireEvent.keyDown(document.body, key);
    expect(root.hasAttribute('data-keyboard')).toBe(true);
  });
});

describe('the focus after a dialog', () => {
  it('goes to the view heading when the control that opened it went, never to the sidebar', () => {
    const page = (row: boolean, open: boolean) => (
      <>
        <nav>
          <button type="button">Sidebar</button>
        </nav>
        <main>
          <h1 tabIndex={-1}>Backups</h1>
          {row && <button type="button">Delete</button>}
        </main>
        <Modal open={open} title="Delete this backup?" onClose={() => {}}>
          <button type="button">Confirm</button>
        </Modal>
      </>
    );
    const { rerender } = render(page(true, false));
    screen.getByRole('button', { name: 'Delete' }).focus();
    rerender(page(true, true));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Confirm' }));
    rerender(page(false, true));
    rerender(page(false, false));
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Backups' }));
  });

  it('goes to the heading of the view it opened, not to the one still drawn', async () => {
    window.location.hash = '#/servers';
    const page = (title: string, open: boolean) => (
      <>
        <main>
          <h1 key={title} tabIndex={-1}>
            {title}
          </h1>
          <button type="button">Add</button>
        </main>
        <Modal open={open} title="Add a Server" onClose={() => {}}>
          <button type="button">Create</button>
        </Modal>
      </>
    );
    const { rerender } = render(page('Servers', false));
    screen.getByRole('button', { name: 'Add' }).focus();
    rerender(page('Servers', true));
    window.location.hash = '#/server/1';
    rerender(page('Servers', false));
    // The page is drawn anew after a while: the old heading is still there meanwhile.
    await new Promise((done) => setTimeout(done, 20));
    expect(document.activeElement).not.toBe(screen.getByRole('heading', { name: 'Servers' }));
    rerender(page('Survival', false));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Survival' })));
  });

  it('waits on the view area while the view it opened is not drawn yet, never on the page', async () => {
    window.location.hash = '#/servers';
    const page = (view: 'servers' | 'loading' | 'server', open: boolean) => (
      <>
        <main tabIndex={-1}>
          {view === 'servers' && (
            <>
              <h1 tabIndex={-1}>Servers</h1>
              <button type="button">Add</button>
            </>
          )}
          {view === 'server' && <h1 tabIndex={-1}>Survival</h1>}
        </main>
        <Modal open={open} title="Add a Server" onClose={() => {}}>
          <button type="button">Create</button>
        </Modal>
      </>
    );
    const { rerender } = render(page('servers', false));
    screen.getByRole('button', { name: 'Add' }).focus();
    rerender(page('servers', true));
    window.location.hash = '#/server/1';
    // The opener went with its view, and the new one's script is still loading.
    rerender(page('loading', false));
    await waitFor(() => expect(document.activeElement).toBe(document.querySelector('main')));
    rerender(page('server', false));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Survival' })));
  });
});
