import { screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { renderAt, settle } from '../../app/render.fixture';
import { deferred, installCore } from '../../test/core';

const LOCKED = "Couldn't access platform secure storage: the keyring is locked";

it.each([
  ['answers', null, true],
  ['cannot be reached', LOCKED, false],
])('says the keys are stored safely only when the keyring answers: it %s', async (_, error, safe) => {
  installCore((cmd) => {
    if (cmd === 'get_api_key') {
      if (error) throw error;
      return null;
    }
    return null;
  });
  renderAt('/account?tab=security');
  await settle();
  expect(screen.queryByRole('region', { name: 'Keys are stored safely on this PC' }) !== null).toBe(safe);
  const unreachable = screen.queryByRole('region', { name: 'The keyring could not be reached' });
  expect(unreachable?.textContent ?? null).toEqual(safe ? null : expect.stringContaining(`could not be reached: ${LOCKED}.`));
});

it('draws no card about the keys while the keyring has not answered yet, and the true one once it has', async () => {
  const read = deferred<null>();
  installCore((cmd) => (cmd === 'get_api_key' ? read.promise : null));
  renderAt('/account?tab=security');
  await settle();
  await screen.findByRole('region', { name: 'Your password is safe' });
  expect(screen.queryByRole('region', { name: 'Keys are stored safely on this PC' })).toBeNull();
  expect(screen.queryByRole('region', { name: 'The keyring could not be reached' })).toBeNull();
  read.resolve(null);
  await screen.findByRole('region', { name: 'Keys are stored safely on this PC' });
});
