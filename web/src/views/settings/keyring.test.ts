import { expect, it } from 'vitest';
import { KEYRING_NEXT_STEP, withKeyringNextStep } from './keyring';

it.each([
  [
    "Couldn't access platform secure storage: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable",
    `Couldn't access platform secure storage. ${KEYRING_NEXT_STEP} (GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable)`,
  ],
  ["Couldn't access platform secure storage", `Couldn't access platform secure storage. ${KEYRING_NEXT_STEP}`],
  [
    'Platform secure storage failure: No such secret collection',
    `Platform secure storage failure. ${KEYRING_NEXT_STEP} (No such secret collection)`,
  ],
  ['Invalid endpoint', 'Invalid endpoint'],
])('a keyring failure reads as a sentence and the next step, its detail after: %j', (message, said) => {
  expect(withKeyringNextStep(message)).toBe(said);
});
