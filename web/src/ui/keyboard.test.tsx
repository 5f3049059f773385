// The keyboard's and the screen reader's side of the building blocks: where the focus goes when a
// dialog closes, the Undo bar's key and its hold on the time, and the live region's text.
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { createPortal } from 'react-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ActionForm } from './ActionForm';
import { announce, announceIfQuiet, announcement } from './announce';
import { BusyButton } from './BusyButton';
import { LiveRegion } from './LiveRegion';
import { Modal, useDialogDescription } from './Modal';
import { UndoBar } from './UndoBar';
import { useMenu } from './useMenu';

afterEach(() => vi.useRealTimers());

describe('closing a dialog', () => {
  const page = (open: boolean, rows: string[], disabled = false) => (
    <>
      {rows.map((r) => (
        <button key={r} type="button" disabled={disabled}>
          {r}
        </button>
      ))}
      <Modal open={open} title="Delete?" onClose={() => {}}>
        <button type="button">Confirm</button>
      </Modal>
    </>
  );

  it('gives the focus to the next control when the one that opened it is gone', () => {
    const { rerender } = render(page(false, ['Delete one', 'Delete two']));
    screen.getByRole('button', { name: 'Delete one' }).focus();
    rerender(page(true, ['Delete one', 'Delete two']));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Confirm' }));
    rerender(page(false, ['Delete two']));
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Delete two' }));
  });

  it('gives it back to the control that opened it once that is enabled again', async () => {
    const { rerender } = render(page(false, ['Restore']));
    screen.getByRole('button', { name: 'Restore' }).focus();
    rerender(page(true, ['Restore']));
    rerender(page(false, ['Restore'], true));
    expect(document.activeElement).toBe(document.body);
    rerender(page(false, ['Restore'], false));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Restore' })));
  });
});

describe('UndoBar', () => {
  it('undoes on Ctrl+Z while shown, not in a field nor once gone, and holds while it has the focus', () => {
    const onUndo = vi.fn();
    const onHold = vi.fn();
    const bar = (shown: boolean) => (
      <>
        <input aria-label="Name" />
        <UndoBar shown={shown} text="Undo Backup deletion?" onUndo={onUndo} onHold={onHold} />
      </>
    );
    const { rerender } = render(bar(true));
    expect(document.querySelector('.undo-bar')?.textContent).toContain('Ctrl+Z');
    // Said through the page's one live region, not as a region of its own that comes with its text.
    expect(document.querySelector('.undo-bar')?.closest('[role="status"], [aria-live]')).toBeNull();
    expect(announcement.get()).toBe('Undo Backup deletion?');
    const field = screen.getByRole('textbox', { name: 'Name' });
    // A field the user went into (or typed in) keeps the key for its own undo.
    fireEvent.pointerDown(field);
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(onUndo).not.toHaveBeenCalled();
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(1);
    // What the undo brought back may show far from the bar: it is said.
    expect(announcement.get()).toBe('Backup deletion undone.');

    act(() => screen.getByRole('button', { name: 'Undo' }).focus());
    expect(onHold).toHaveBeenLastCalledWith(true);
    act(() => screen.getByRole('textbox', { name: 'Name' }).focus());
    expect(onHold).toHaveBeenLastCalledWith(false);

    rerender(bar(false));
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(1);
  });

  it('undoes from a field the deletion left the focus in, until the user types there', () => {
    const onUndo = vi.fn();
    const bar = (detail: string) => (
      <>
        <input aria-label="Backups to keep" />
        <UndoBar shown text="Undo Backup deletion?" detail={detail} onUndo={onUndo} />
      </>
    );
    const { rerender } = render(bar('backup-1.zip'));
    const field = screen.getByRole('textbox', { name: 'Backups to keep' });
    field.focus();
    fireEvent.keyDown(field, { key: 'Control', ctrlKey: true });
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(field, { key: '5' });
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(1);
    // The next deletion leaves the focus anew.
    rerender(bar('backup-2.zip'));
    fireEvent.keyDown(field, { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(2);
  });

  it('leaves Ctrl+Z to a dialog open over the page, on the dialog and behind it', () => {
    const onUndo = vi.fn();
    const page = (dialog: boolean) => (
      <>
        <button type="button">Browse</button>
        <Modal open={dialog} title="Delete backup?" onClose={() => {}}>
          <button type="button">Cancel</button>
        </Modal>
        <UndoBar shown text="Undo Backup deletion?" onUndo={onUndo} />
      </>
    );
    const { rerender } = render(page(true));
    fireEvent.keyDown(screen.getByRole('button', { name: 'Cancel' }), { key: 'z', ctrlKey: true });
    fireEvent.keyDown(document.body, { key: 'z', ctrlKey: true });
    expect(onUndo).not.toHaveBeenCalled();
    rerender(page(false));
    fireEvent.keyDown(screen.getByRole('button', { name: 'Browse' }), { key: 'z', ctrlKey: true });
    expect(onUndo).toHaveBeenCalledTimes(1);
  });
});

describe('announce', () => {
  it('reaches one polite, atomic region that is in the page, empty, before anything is said', async () => {
    // The region's copy lives in a closed shadow root: its root is caught as it is made.
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    const spy = vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    try {
      announcement.set('');
      render(<LiveRegion />);
      expect(roots).toHaveLength(1);
      const regions = roots[0].querySelectorAll('[aria-live]');
      expect(
        [...regions].map((r) => [r.getAttribute('aria-live'), r.getAttribute('aria-atomic'), r.getAttribute('role'), r.textContent]),
      ).toEqual([['polite', 'true', null, '']]);
      act(() => announce('Port updated.'));
      expect(regions[0].textContent).toBe('Port updated.');
      // Each text in a new block of its own, in the place of the last (what WebKitGTK tells the
      // accessibility bus of); an empty region holds nothing.
      const first = regions[0].firstElementChild;
      expect(first?.tagName).toBe('DIV');
      act(() => announce('Saved.'));
      await waitFor(() => expect(regions[0].textContent).toBe('Saved.'));
      expect(regions[0].children).toHaveLength(1);
      expect(regions[0].firstElementChild).not.toBe(first);
    } finally {
      spy.mockRestore();
    }
  });

  it('says what comes while a modal dialog is open once the dialog has gone', async () => {
    // Outside an open modal dialog, the region is out of what WebKitGTK shows the accessibility bus.
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    const spy = vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    const dialog = document.createElement('div');
    dialog.setAttribute('aria-modal', 'true');
    try {
      announcement.set('');
      render(<LiveRegion />);
      const region = roots[0].querySelector('[aria-live]')!;
      document.body.append(dialog);
      act(() => announce('Backup created.'));
      expect(region.textContent).toBe('');
      dialog.remove();
      await waitFor(() => expect(region.textContent).toBe('Backup created.'));
    } finally {
      spy.mockRestore();
    }
  });

  it('says an answer that comes while a dialog stays open inside that dialog, and one it closes with outside', async () => {
    // Outside an open modal dialog the page's region is hidden from the accessibility bus: an answer
    // that belongs to the dialog (the palette's "No matches.") is said in a region of the dialog's own.
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    const spy = vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    try {
      announcement.set('');
      const page = (open: boolean, busy = false) => (
        <>
          <LiveRegion />
          <Modal open={open} title="Go to" onClose={() => {}}>
            {busy && <p aria-busy="true">Working</p>}
            <input aria-label="Search" />
          </Modal>
        </>
      );
      const { rerender } = render(page(true));
      const dialog = screen.getByRole('dialog');
      expect(roots.map((r) => dialog.contains(r.host)).sort()).toEqual([false, true]);
      const outer = roots.find((r) => !dialog.contains(r.host))!.querySelector('[aria-live]')!;
      const inner = roots.find((r) => dialog.contains(r.host))!.querySelector('[aria-live]')!;
      expect([inner.getAttribute('aria-live'), inner.textContent]).toEqual(['polite', '']);
      act(() => announce('No matches.'));
      // The page changes meanwhile (a list filtered): the dialog is still open.
      act(() => document.body.append(document.createElement('span')));
      await waitFor(() => expect(inner.textContent).toBe('No matches.'));
      expect(outer.textContent).toBe('');
      // While the dialog shows work under way, its answer waits for it to go.
      rerender(page(true, true));
      act(() => announce('Backup created.'));
      await new Promise((r) => setTimeout(r, 250));
      expect([inner.textContent, outer.textContent]).toEqual(['', '']);
      rerender(page(false));
      await waitFor(() => expect(outer.textContent).toBe('Backup created.'));
    } finally {
      spy.mockRestore();
      document.body.querySelectorAll('span').forEach((s) => s.remove());
    }
  });

  it('says every answer once, in order, however close they come; an invitation takes no place', async () => {
    // Every block the region is given, as a screen reader hears it: a child added with its text.
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    const spy = vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    const heard: string[] = [];
    const dialog = document.createElement('div');
    try {
      render(<LiveRegion />);
      new MutationObserver((changes) => {
        for (const c of changes) for (const n of c.addedNodes) heard.push(n.textContent ?? '');
      }).observe(roots[0], { childList: true, subtree: true });
      // Within one render: two answers, the same one again, and an invitation meanwhile.
      act(() => {
        announce('Started Alpha without the system keyring.');
        announce('Alpha is ready - it finished starting up.');
        announceIfQuiet('Using Kettleway? Email us.');
        announce('Saved.');
        announce('Saved.');
      });
      await waitFor(() => expect(heard).toHaveLength(4));
      // Two more while a busy modal dialog shows: said once it has gone, in their order.
      dialog.setAttribute('aria-modal', 'true');
      document.body.append(dialog);
      act(() => {
        announce('Backup created.');
        announce('No players online.');
      });
      await new Promise((r) => setTimeout(r, 600));
      dialog.remove();
      await waitFor(() => expect(heard).toHaveLength(6));
      await new Promise((r) => setTimeout(r, 600));
      expect(heard).toEqual([
        'Started Alpha without the system keyring.',
        'Alpha is ready - it finished starting up.',
        'Saved.',
        'Saved.',
        'Backup created.',
        'No players online.',
      ]);
    } finally {
      spy.mockRestore();
      dialog.remove();
    }
  });

  it('says an invitation only while nothing has been said or waits', async () => {
    const roots: ShadowRoot[] = [];
    const attach = Element.prototype.attachShadow;
    const spy = vi.spyOn(Element.prototype, 'attachShadow').mockImplementation(function (this: Element, init) {
      const root = attach.call(this, init);
      roots.push(root);
      return root;
    });
    try {
      render(<LiveRegion />);
      const region = roots[0].querySelector('[aria-live]')!;
      // Said first, it is followed by the answer that comes right after.
      act(() => announceIfQuiet('Using Kettleway? Email us.'));
      expect(region.textContent).toBe('Using Kettleway? Email us.');
      act(() => announce('Saved.'));
      await waitFor(() => expect(region.textContent).toBe('Saved.'));
      act(() => announceIfQuiet('Using Kettleway? Email us.'));
      await new Promise((r) => setTimeout(r, 600));
      expect(region.textContent).toBe('Saved.');
    } finally {
      spy.mockRestore();
    }
  });
});

describe('a menu', () => {
  function Choices() {
    const menu = useMenu();
    return (
      <>
        <button {...menu.buttonProps} type="button">
          Theme
        </button>
        {menu.open && (
          <div {...menu.menuProps} aria-label="Themes">
            {['Light', 'Dark', 'System'].map((t) => (
              <button key={t} type="button" role="menuitemradio" aria-checked={t === 'Dark'}>
                {t}
              </button>
            ))}
          </div>
        )}
        <button type="button">Next</button>
      </>
    );
  }

  it.each([
    ['Enter (a press)', 'click'],
    ['Down', 'ArrowDown'],
  ])('opened by %s starts on the checked item, and Tab closes it', (_how, key) => {
    render(<Choices />);
    const button = screen.getByRole('button', { name: 'Theme' });
    act(() => button.focus());
    if (key === 'click') fireEvent.click(button);
    else fireEvent.keyDown(button, { key });
    expect(document.activeElement).toBe(screen.getByRole('menuitemradio', { name: 'Dark' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(screen.queryByRole('menu')).toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });
});

describe('a form of fields and their button', () => {
  // Enter in a field presses the form's submit button (the browser's implicit submission, seen end
  // to end): the press submits once, and not at all while the button's action runs.
  it('runs its action from its button, never while the button is busy, and loads no page', () => {
    const act = vi.fn();
    const form = (busy: boolean) => (
      <ActionForm onSubmit={act}>
        <input aria-label="Name" type="email" defaultValue="not an address" />
        <BusyButton type="submit" busy={busy}>
          Add
        </BusyButton>
      </ActionForm>
    );
    // The submissions, seen as they begin: whether each loads a page is known once it has run.
    const submissions: Event[] = [];
    const seen = (e: Event) => submissions.push(e);
    document.addEventListener('submit', seen, true);
    try {
      const { rerender } = render(form(true));
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      expect(act).not.toHaveBeenCalled();
      rerender(form(false));
      // The field's own check is the action's to make: the browser's does not stop the submission.
      fireEvent.click(screen.getByRole('button', { name: 'Add' }));
      expect(act).toHaveBeenCalledTimes(1);
      expect(submissions.map((e) => e.defaultPrevented)).toEqual([true]);
    } finally {
      document.removeEventListener('submit', seen, true);
    }
  });
});

it('a form drawn through a portal from inside another form submits only itself', () => {
  const outer = vi.fn();
  const inner = vi.fn();
  render(
    <ActionForm onSubmit={outer}>
      <input aria-label="Rule name" />
      {createPortal(
        <ActionForm onSubmit={inner}>
          <input aria-label="Address" />
          <button type="submit">Check</button>
        </ActionForm>,
        document.body,
      )}
    </ActionForm>,
  );
  fireEvent.click(screen.getByRole('button', { name: 'Check' }));
  expect([inner.mock.calls.length, outer.mock.calls.length]).toEqual([1, 0]);
});

it('a dialog is described only by a text that is there', async () => {
  const page = (described: boolean) => (
    <Modal open title="Browse" onClose={() => {}}>
      <Described shown={described} />
      <button type="button">Close</button>
    </Modal>
  );
  function Described({ shown }: { shown: boolean }) {
    const id = useDialogDescription();
    return shown ? <p id={id}>Pick a folder.</p> : null;
  }
  const { rerender } = render(page(false));
  const dialog = screen.getByRole('dialog');
  expect(dialog.getAttribute('aria-describedby')).toBeNull();
  rerender(page(true));
  await waitFor(() => expect(document.getElementById(dialog.getAttribute('aria-describedby') ?? '')?.textContent).toBe('Pick a folder.'));
  expect(screen.getByRole('dialog', { description: 'Pick a folder.' })).toBe(dialog);
});

describe('a busy button', () => {
  // WebKitGTK raises nothing for a label changed in place: the one event a screen reader hears of a
  // busy control is its busy state; drawing it anew would raise a second focus event on its name.
  it('is heard busy through its state, once, and stays the element that has the focus', () => {
    const press = vi.fn();
    const page = (busy: boolean) => (
      <BusyButton busy={busy} onClick={press}>
        {busy ? 'Working...' : 'Back Up Now'}
      </BusyButton>
    );
    const { rerender } = render(page(false));
    const button = screen.getByRole('button');
    act(() => button.focus());
    expect(button.getAttribute('aria-busy')).toBeNull();
    rerender(page(true));
    expect([screen.getByRole('button'), button.getAttribute('aria-busy'), button.getAttribute('aria-disabled')]).toEqual([
      button,
      'true',
      'true',
    ]);
    fireEvent.click(button);
    expect(press).not.toHaveBeenCalled();
    rerender(page(false));
    expect([screen.getByRole('button'), document.activeElement, button.getAttribute('aria-busy')]).toEqual([button, button, null]);
  });
});
