import { RuleTester } from 'eslint';
import { afterAll, describe, it } from 'vitest';
import tseslint from 'typescript-eslint';
import { busyDisabled } from './busyDisabled.js';

RuleTester.afterAll = afterAll;
RuleTester.describe = describe;
RuleTester.it = it;
RuleTester.itOnly = it.only;

const tester = new RuleTester({
  languageOptions: { parser: tseslint.parser, parserOptions: { ecmaFeatures: { jsx: true } } },
});

const button = (names: string) => [{ messageId: 'button', data: { element: 'button', names } }];

tester.run('busy-disabled', busyDisabled, {
  valid: [
    // What the user cannot do at all for now stays disabled.
    `<button disabled={!running}>Start</button>`,
    `<button disabled={name.trim() === '' || server.running}>Rename</button>`,
    `<BusyButton busy={save.busy} disabled={!loaded}>Save</BusyButton>`,
    // A field waits read-only; a busy flag elsewhere than `disabled` is no matter.
    `<input readOnly={sending} aria-disabled={sending || undefined} disabled={!running} />`,
    `<div data-busy={busy} hidden={saving} />`,
    // A callback read later is not the flag itself.
    `<button disabled={items.some((i) => i.saving)}>All</button>`,
  ],
  invalid: [
    { code: `<button disabled={busy}>Save</button>`, errors: button('busy') },
    { code: `<button disabled={save.busy || !ready}>Save</button>`, errors: button('busy') },
    { code: `<button disabled={saving || state.actions.length === 0}>Save</button>`, errors: button('saving') },
    { code: `<button disabled={busy !== null || running}>Restore</button>`, errors: button('busy') },
    { code: `<button disabled={report.state === 'sending'}>Send</button>`, errors: button("'sending'") },
    { code: `<button disabled={updating.has(file)}>Update</button>`, errors: button('updating') },
    { code: `<button disabled={compatibility.fullCheckRunning}>Check</button>`, errors: button('fullCheckRunning') },
    { code: `<button disabled={isBusy}>Deny</button>`, errors: button('isBusy') },
    {
      code: `<CopyButton disabled={copying} />`,
      errors: [{ messageId: 'button', data: { element: 'CopyButton', names: 'copying' } }],
    },
    // A button reached through a namespace (`Form.SaveButton`) is a button too.
    {
      code: `<X.SaveButton disabled={busy}>Save</X.SaveButton>`,
      errors: [{ messageId: 'button', data: { element: 'SaveButton', names: 'busy' } }],
    },
    { code: `<fieldset disabled={busy} />`, errors: [{ messageId: 'button', data: { element: 'fieldset', names: 'busy' } }] },
    {
      code: `<input disabled={!running || sending} />`,
      errors: [{ messageId: 'field', data: { element: 'input', names: 'sending' } }],
    },
  ],
});
