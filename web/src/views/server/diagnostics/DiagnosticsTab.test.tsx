import { act, fireEvent, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router';
import { afterEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { deferred, installCore } from '../../../test/core';
import { DiagnosticsTab } from './DiagnosticsTab';

const finding = (code: string, is_solution: boolean, file = 'logs/latest.log') => ({
  file,
  code,
  explanation: `explains ${code}`,
  line: 'the line',
  context: ['before', 'the line', 'after'],
  is_solution,
});

afterEach(() => selectedServer.set(null));

const scanButton = () => screen.getByRole('button', { name: /Scan for Errors|Scanning\.\.\./ }) as HTMLButtonElement;
const settle = () => act(async () => {});

it('without a server shows the placeholder and no button', () => {
  installCore();
  render(
    <MemoryRouter>
      <DiagnosticsTab />
    </MemoryRouter>,
  );
  expect(screen.getByText('No server selected. Choose one on the Overview page first.')).toBeTruthy();
  expect(screen.queryByRole('button')).toBeNull();
  expect(screen.getByRole('heading', { name: 'AI Log Analyzer' })).toBeTruthy();
});

it('scans on demand: solutions in "What to do", the rest in "Technical details"; an empty scan says so', async () => {
  let answer: unknown = [finding('KETL-019', false, 'console output'), finding('KETL-006', true), finding('KETL-007', false)];
  const calls = installCore((cmd, args) => (cmd === 'scan_server_logs' && args.folder === '/srv/a' ? answer : null));
  selectedServer.set('/srv/a');
  render(
    <MemoryRouter>
      <DiagnosticsTab />
    </MemoryRouter>,
  );
  // Nothing is scanned before the click; only the log analyzer's check of the AI settings runs.
  expect(calls.map((c) => c.cmd).filter((c) => c !== 'get_ai_provider' && c !== 'get_api_key')).toEqual([]);
  fireEvent.click(scanButton());
  await settle();
  const todo = screen.getByRole('region', { name: 'What to do' });
  expect([...todo.querySelectorAll('.diag-solution')].map((p) => p.textContent)).toEqual(['KETL-006: explains KETL-006']);
  const details = screen.getByRole('region', { name: 'Technical details' });
  expect([...details.querySelectorAll('.diag-source')].map((d) => d.textContent)).toEqual([
    'console output · KETL-019',
    'logs/latest.log · KETL-007',
  ]);
  expect(details.querySelector('pre')!.textContent).toBe('before\nthe line\nafter');

  answer = [];
  fireEvent.click(scanButton());
  await settle();
  expect(screen.getByText('No significant errors found.')).toBeTruthy();
  expect(screen.queryByRole('region', { name: 'What to do' })).toBeNull();
});

it('shows only KETL-019 findings beside an empty "What to do" card', async () => {
  installCore(() => [finding('KETL-019', false)]);
  selectedServer.set('/srv/a');
  render(
    <MemoryRouter>
      <DiagnosticsTab />
    </MemoryRouter>,
  );
  fireEvent.click(scanButton());
  await settle();
  expect(screen.getByRole('region', { name: 'What to do' }).querySelectorAll('.diag-solution')).toHaveLength(0);
  expect(screen.getByRole('region', { name: 'Technical details' })).toBeTruthy();
});

it('keeps the earlier findings while scanning and after a failed scan, which shows its text', async () => {
  let next = deferred<unknown>();
  installCore(() => next.promise);
  selectedServer.set('/srv/a');
  render(
    <MemoryRouter>
      <DiagnosticsTab />
    </MemoryRouter>,
  );
  fireEvent.click(scanButton());
  next.resolve([finding('KETL-001', true)]);
  await settle();
  next = deferred<unknown>();
  fireEvent.click(scanButton());
  expect(scanButton().textContent).toBe('Scanning...');
  expect(scanButton().getAttribute('aria-disabled')).toBe('true');
  expect(screen.getByText('KETL-001')).toBeTruthy();
  next.reject('Command scan_server_logs not found');
  await settle();
  expect(screen.getByRole('alert').textContent).toBe('Command scan_server_logs not found');
  expect(screen.getByText('KETL-001')).toBeTruthy();
  expect(scanButton().disabled).toBe(false);
});
