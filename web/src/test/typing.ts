import { act, fireEvent } from '@testing-library/react';

/**
 * Types `text` into a text field key by key, as a person does: every key is its own change, so a
 * field that acts on each change sees every step ("1", "1.", "1.5"). With `selectAll` the keys
 * replace what the field held (Ctrl+A first; Backspace when `text` is empty).
 */
export function typeKeys(field: HTMLElement, text: string, { selectAll = false } = {}): void {
  const input = field as HTMLInputElement;
  act(() => input.focus());
  let value = input.value;
  if (selectAll) {
    fireEvent.keyDown(input, { key: 'a', ctrlKey: true });
    // A number input has no selection to set; select() still selects all it holds.
    input.select();
    fireEvent.keyUp(input, { key: 'a', ctrlKey: true });
    value = '';
    if (text === '') {
      // Nothing to type: Backspace clears the selection.
      fireEvent.keyDown(input, { key: 'Backspace' });
      fireEvent.change(input, { target: { value } });
      fireEvent.keyUp(input, { key: 'Backspace' });
    }
  }
  for (const key of text) {
    fireEvent.keyDown(input, { key });
    value += key;
    fireEvent.change(input, { target: { value } });
    fireEvent.keyUp(input, { key });
  }
}

export function pressEnter(field: HTMLElement): void {
  fireEvent.keyDown(field, { key: 'Enter' });
  fireEvent.keyUp(field, { key: 'Enter' });
}

/** Moves the focus out of the field, as a click elsewhere or Tab does. */
export function leave(field: HTMLElement): void {
  act(() => (field as HTMLInputElement).blur());
}
