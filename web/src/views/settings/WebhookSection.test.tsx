import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { expect, it } from 'vitest';
import { announcement } from '../../ui/announce';
import { deferred, installCore } from '../../test/core';
import { SAVE_FIRST, WebhookSection } from './WebhookSection';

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

it("shows why an address can't be saved beside the field, and a saved one clears it", async () => {
  const refusal = 'Only HTTPS URLs are supported for webhooks.';
  const calls = installCore(async (cmd, args) => {
    if (cmd === 'get_saved_server_folder') return '/srv/a';
    if (cmd === 'get_discord_webhook_url') return null;
    if (cmd === 'get_webhook_format') return 'discord';
    if (cmd === 'set_discord_webhook_url' && !String(args.url).startsWith('https://')) throw refusal;
    return null;
  });
  render(<WebhookSection />);
  const url = screen.getByLabelText<HTMLInputElement>('Webhook URL');
  await waitFor(() => expect(url.disabled).toBe(false));
  const why = () => document.getElementById(url.getAttribute('aria-describedby') ?? '')?.textContent ?? null;

  fireEvent.change(url, { target: { value: 'notaurl' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(why()).toBe(refusal));
  expect(url.getAttribute('aria-invalid')).toBe('true');
  expect(screen.queryByText('Saved.')).toBeNull();
  expect(url.value).toBe('notaurl');

  fireEvent.change(url, { target: { value: 'https://hooks.example/x' } });
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await screen.findByText('Saved.');
  expect([why(), url.getAttribute('aria-invalid')]).toEqual([null, 'false']);
  expect(calls.filter((c) => c.cmd === 'set_discord_webhook_url').map((c) => c.args.url)).toEqual(['notaurl', 'https://hooks.example/x']);
});

it('says what Send Test answered, as Save does, the failure as well', async () => {
  let fail = false;
  installCore(async (cmd) => {
    if (cmd === 'get_saved_server_folder') return '/srv/a';
    if (cmd === 'get_discord_webhook_url') return 'https://hooks.example/x';
    if (cmd === 'get_webhook_format') return 'discord';
    if (cmd === 'send_discord_test_message' && fail) throw 'Webhook returned 404 Not Found';
    return null;
  });
  render(<WebhookSection />);
  await screen.findByDisplayValue('https://hooks.example/x');
  announcement.set('');
  fireEvent.click(screen.getByRole('button', { name: 'Send Test' }));
  await screen.findByText('Test message sent - check your Discord channel.');
  expect(announcement.get()).toBe('Test message sent - check your Discord channel.');
  fail = true;
  fireEvent.click(screen.getByRole('button', { name: 'Send Test' }));
  await screen.findByText('Webhook returned 404 Not Found');
  expect(announcement.get()).toBe('Webhook returned 404 Not Found');
});

it('Send Test with an address typed but not saved asks to save it first, and sends nothing', async () => {
  const calls = installCore(async (cmd) => {
    if (cmd === 'get_saved_server_folder') return '/srv/a';
    if (cmd === 'get_discord_webhook_url') return null;
    if (cmd === 'get_webhook_format') return 'discord';
    if (cmd === 'send_discord_test_message') throw 'No webhook URL configured yet.';
    return null;
  });
  render(<WebhookSection />);
  const url = screen.getByLabelText<HTMLInputElement>('Webhook URL');
  await waitFor(() => expect(url.disabled).toBe(false));
  fireEvent.change(url, { target: { value: 'https://hooks.example/new' } });
  announcement.set('');
  fireEvent.click(screen.getByRole('button', { name: 'Send Test' }));
  await screen.findByText(SAVE_FIRST);
  expect(announcement.get()).toBe(SAVE_FIRST);
  expect(calls.some((c) => c.cmd === 'send_discord_test_message')).toBe(false);

  // Saved, the same address is tested.
  fireEvent.click(screen.getByRole('button', { name: 'Save' }));
  await screen.findByText('Saved.');
  fireEvent.click(screen.getByRole('button', { name: 'Send Test' }));
  await waitFor(() => expect(calls.filter((c) => c.cmd === 'send_discord_test_message')).toHaveLength(1));
});

it('Send Test with nothing saved and the field empty gives the answer of the send: no address configured yet', async () => {
  installCore(async (cmd) => {
    if (cmd === 'get_saved_server_folder') return '/srv/a';
    if (cmd === 'get_discord_webhook_url') return null;
    if (cmd === 'get_webhook_format') return 'discord';
    if (cmd === 'send_discord_test_message') throw 'No webhook URL configured yet.';
    return null;
  });
  render(<WebhookSection />);
  const url = screen.getByLabelText<HTMLInputElement>('Webhook URL');
  await waitFor(() => expect(url.disabled).toBe(false));
  announcement.set('');
  fireEvent.click(screen.getByRole('button', { name: 'Send Test' }));
  await screen.findByText('No webhook URL configured yet.');
  expect(announcement.get()).toBe('No webhook URL configured yet.');
});
