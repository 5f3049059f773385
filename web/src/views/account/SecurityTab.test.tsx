import { screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { renderAt, settle } from '../../app/render.fixture';
import { installCore } from '../../test/core';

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
