import { act, fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { deferred, installCore } from '../../../test/core';
import { announcement } from '../../../ui/announce';
import { settle } from '../../../test/settle';
import { AiProviderTab } from './AiProviderTab';

it("a stored model of the user's own shows as Custom, and a blank key saves nothing and says why, beside the field", async () => {
  const calls = installCore((cmd) => {
    if (cmd === 'get_ai_provider') return 'openrouter';
    if (cmd === 'get_openrouter_model') return 'mistralai/mistral-large';
    return null;
  });
  announcement.set('');
  render(<AiProviderTab />);
  await settle();
  expect((screen.getByLabelText('OpenRouter Model') as HTMLSelectElement).value).toBe('__custom__');
  expect((screen.getByLabelText('Custom model id') as HTMLInputElement).value).toBe('mistralai/mistral-large');
  const field = screen.getByLabelText('OpenRouter API Key');
  fireEvent.change(field, { target: { value: '   ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Key' }));
  await settle();
  expect(calls.some((c) => c.cmd === 'save_openrouter_key')).toBe(false);
  const why = 'The OpenRouter API key field is empty: paste your key first.';
  expect(announcement.get()).toBe(why);
  expect(document.getElementById(field.getAttribute('aria-describedby') ?? '')?.textContent).toBe(why);
  expect(field.getAttribute('aria-invalid')).toBe('true');
  // Typing takes the complaint away.
  fireEvent.change(field, { target: { value: 'sk-or-1' } });
  expect(screen.queryByText(why)).toBeNull();
  expect(field.hasAttribute('aria-describedby')).toBe(false);
  // So does a blank model id.
  const model = screen.getByLabelText('Custom model id');
  fireEvent.change(model, { target: { value: ' ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Use Model' }));
  await settle();
  expect(calls.some((c) => c.cmd === 'set_openrouter_model')).toBe(false);
  const noModel = 'The custom model id field is empty: type a model id first.';
  expect(announcement.get()).toBe(noModel);
  expect(document.getElementById(model.getAttribute('aria-describedby') ?? '')?.textContent).toBe(noModel);
});

// Enter in a field submits its form (the browser's own doing, seen end to end): the form's submission does the button's action.
it('Enter in a key field saves the key, and in the model field uses the model', async () => {
  const calls = installCore((cmd) => {
    if (cmd === 'get_ai_provider') return 'openrouter';
    if (cmd === 'get_openrouter_model') return 'mistralai/mistral-large';
    return null;
  });
  render(<AiProviderTab />);
  await settle();
  fireEvent.change(screen.getByLabelText('OpenRouter API Key'), { target: { value: ' sk-or-typed ' } });
  fireEvent.submit(screen.getByLabelText('OpenRouter API Key').closest('form')!);
  await screen.findByText('OpenRouter API key saved.');
  fireEvent.change(screen.getByLabelText('Custom model id'), { target: { value: 'mistralai/other' } });
  fireEvent.submit(screen.getByLabelText('Custom model id').closest('form')!);
  await screen.findByText('Model updated.');
  expect(calls.filter((c) => c.cmd.startsWith('save_') || c.cmd.startsWith('set_')).map((c) => [c.cmd, c.args])).toEqual([
    ['save_openrouter_key', { key: 'sk-or-typed' }],
    ['set_openrouter_model', { model: 'mistralai/other' }],
  ]);
});

it('a key saved and a provider chosen before the first reads come back stay as the person left them', async () => {
  const key = deferred<string | null>();
  const provider = deferred<string>();
  installCore((cmd) => {
    if (cmd === 'get_api_key') return key.promise;
    if (cmd === 'get_ai_provider') return provider.promise;
    return null;
  });
  render(<AiProviderTab />);
  fireEvent.change(screen.getByLabelText('Anthropic API Key'), { target: { value: 'sk-ant-new' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Key' }));
  await screen.findByText('Anthropic API key saved.');
  // Said through the page's one live region.
  expect(announcement.get()).toBe('Anthropic API key saved.');
  fireEvent.click(screen.getByLabelText('OpenRouter'));
  fireEvent.click(screen.getByRole('radio', { name: /Anthropic/ }));
  await act(async () => {
    key.resolve(null);
    provider.resolve('openrouter');
  });
  expect(screen.getByText('A key is currently saved.')).toBeTruthy();
  expect(screen.getByRole<HTMLInputElement>('radio', { name: /Anthropic/ }).checked).toBe(true);
});

it('a key the keyring would not take shows as an error with what to do next', async () => {
  installCore((cmd) => {
    if (cmd === 'save_api_key') throw 'Platform secure storage failure: The session wrapping the secret does not exist';
    return null;
  });
  render(<AiProviderTab />);
  fireEvent.change(screen.getByLabelText('Anthropic API Key'), { target: { value: 'sk-ant-new' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Key' }));
  const error = await screen.findByRole('alert');
  expect(error.textContent).toBe(
    "Failed to save Anthropic API key: Platform secure storage failure. Unlock your desktop's keyring (or start it if it isn't running), then try again. (The session wrapping the secret does not exist)",
  );
  expect(error.classList.contains('settings-error')).toBe(true);
  expect(document.querySelectorAll('.ai-notice')).toHaveLength(1);
  expect(screen.getByText('No key saved yet.')).toBeTruthy();
});

it('a key the keyring would not give is said to be unread, not missing, until a save tells', async () => {
  let locked = true;
  installCore((cmd) => {
    if (cmd === 'get_api_key' && locked) throw "Couldn't access platform secure storage: the keyring is locked";
    return null;
  });
  render(<AiProviderTab />);
  const unread = await screen.findByRole('alert');
  expect(unread.textContent).toBe(
    "Could not read the Anthropic API key: Couldn't access platform secure storage. Unlock your desktop's keyring (or start it if it isn't running), then try again. (the keyring is locked)",
  );
  expect(screen.queryByText('No key saved yet.')).toBeNull();
  locked = false;
  fireEvent.change(screen.getByLabelText('Anthropic API Key'), { target: { value: 'sk-ant-new' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Key' }));
  await screen.findByText('A key is currently saved.');
  expect(screen.queryByRole('alert')).toBeNull();
});
