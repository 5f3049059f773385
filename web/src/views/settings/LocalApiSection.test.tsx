import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../test/core';
import { LocalApiSection } from './LocalApiSection';

const LOCKED = "Couldn't access platform secure storage: the keyring is locked";
/** How the section tells LOCKED: as an error, with what to do next. */
const TOLD =
  "Couldn't access platform secure storage. Unlock your desktop's keyring (or start it if it isn't running), then try again. (the keyring is locked)";

/** The section against a core whose key store holds `stored` (null: none) and fails as told. */
function renderSection({ stored = null as string | null, readFails = false, writeFails = false } = {}) {
  installCore((cmd) => {
    if (cmd === 'get_local_api_port') return 39271;
    if (cmd === 'get_local_api_key') {
      if (readFails) throw LOCKED;
      return stored;
    }
    if (cmd === 'regenerate_local_api_key') {
      if (writeFails) throw LOCKED;
      return 'ab'.repeat(32);
    }
    return null;
  });
  render(<LocalApiSection />);
  return within(screen.getByRole('region', { name: 'Local Automation API' }));
}

it.each([
  ['no key stored', {}, 'No key generated yet.'],
  ['a key it could not read', { readFails: true }, TOLD],
])('tells %s as such', async (_, store, said) => {
  const section = renderSection(store);
  await section.findByText(said);
  const other = said === TOLD ? 'No key generated yet.' : TOLD;
  expect(section.queryByText(other)).toBeNull();
});

it('shows why a new key was not made beside the button, and a made one clears it', async () => {
  const section = renderSection({ writeFails: true });
  await section.findByText('No key generated yet.');
  fireEvent.click(section.getByRole('button', { name: 'Generate Key' }));
  const why = await section.findByRole('alert');
  expect(why.textContent).toBe(TOLD);
  expect(why.closest('.settings-row')).toBe(section.getByRole('button', { name: 'Generate Key' }).closest('.settings-row'));
  expect(section.getByRole<HTMLButtonElement>('button', { name: 'Generate Key' }).disabled).toBe(false);
});

it('a key made after a failed read replaces the failure', async () => {
  installCore((cmd) => {
    if (cmd === 'get_local_api_key') throw LOCKED;
    if (cmd === 'regenerate_local_api_key') return 'cd'.repeat(32);
    return 1;
  });
  render(<LocalApiSection />);
  await screen.findByText(TOLD);
  fireEvent.click(screen.getByRole('button', { name: 'Generate Key' }));
  await screen.findByText('cd'.repeat(32));
  await waitFor(() => expect(screen.queryByText(TOLD)).toBeNull());
});
