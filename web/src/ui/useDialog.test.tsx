// Tab and Shift+Tab as each engine reports them: Chromium names the key "Tab"; WebKitGTK names
// Shift+Tab's key otherwise (ISO_Left_Tab) but gives it Tab's key code, 9.
import { fireEvent, render, screen } from '@testing-library/react';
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
