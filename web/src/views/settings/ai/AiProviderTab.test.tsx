import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { AiProviderTab } from './AiProviderTab';

it("a stored model of the user's own shows as Custom, and a blank key saves nothing", async () => {
  const calls = installCore((cmd) => {
    if (cmd === 'get_ai_provider') return 'openrouter';
    if (cmd === 'get_openrouter_model') return 'mistralai/mistral-large';
    return null;
  });
  render(<AiProviderTab />);
  await settle();
  expect((screen.getByLabelText('OpenRouter Model') as HTMLSelectElement).value).toBe('__custom__');
  expect((screen.getByLabelText('Custom model id') as HTMLInputElement).value).toBe('mistralai/mistral-large');
  fireEvent.change(screen.getByLabelText('OpenRouter API Key'), { target: { value: '   ' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save Key' }));
  await settle();
  expect(calls.some((c) => c.cmd === 'save_openrouter_key')).toBe(false);
  expect(screen.queryByRole('status')).toBeNull();
});
