import { fireEvent, render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { deferred, installCore } from '../../test/core';
import { WebhookSection } from './WebhookSection';

it('takes input only once the saved address and format are in, so that they overwrite nothing', async () => {
  const saved = deferred<void>();
  const calls = installCore(async (cmd) => {
    if (cmd === 'get_saved_server_folder') return '/srv/a';
    if (cmd === 'get_discord_webhook_url') return saved.promise.then(() => 'https://hooks.example/x');
    if (cmd === 'get_webhook_format') return saved.promise.then(() => 'slack');
    return null;
  });
  render(<WebhookSection />);
  const format = screen.getByLabelText<HTMLSelectElement>('Webhook format');
  const url = screen.getByLabelText<HTMLInputElement>('Webhook URL');
  expect([format.disabled, url.disabled]).toEqual([true, true]);
  fireEvent.change(format, { target: { value: 'generic' } });
  expect(calls.some((c) => c.cmd === 'set_webhook_format')).toBe(false);

  saved.resolve();
  await screen.findByDisplayValue('https://hooks.example/x');
  expect([format.disabled, url.disabled, format.value]).toEqual([false, false, 'slack']);
  fireEvent.change(format, { target: { value: 'generic' } });
  expect(calls.filter((c) => c.cmd === 'set_webhook_format').map((c) => c.args)).toEqual([{ folder: '/srv/a', format: 'generic' }]);
});
