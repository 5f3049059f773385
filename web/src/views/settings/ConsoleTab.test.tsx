import { fireEvent, screen, within } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { installCore } from '../../test/core';
import { autoCheckModCompatibility, hideRconMessages, virtualizeConsole } from '../server/console/preferences';
import { renderAt } from '../../app/render.fixture';

afterEach(() => {
  virtualizeConsole.set(false);
  hideRconMessages.set(true);
  autoCheckModCompatibility.set(false);
  localStorage.clear();
});

it('shows the three console preferences with their tips and stores a change', () => {
  installCore();
  renderAt('/settings');
  fireEvent.click(screen.getByRole('tab', { name: 'Console' }));
  const panel = within(screen.getByRole('tabpanel'));
  expect(panel.getByText('Behavior of the live console view on the Dashboard.')).toBeTruthy();
  const box = (name: string) => panel.getByRole('checkbox', { name }) as HTMLInputElement;
  expect(box('Virtualize the Live Console (performance mode)').checked).toBe(false);
  expect(box('Hide RCON Client messages').checked).toBe(true);
  expect(box('Automatically check mod compatibility').checked).toBe(false);
  expect(panel.getAllByRole('img')[1].getAttribute('title')).toContain('makes the server log a "RCON Client" line.');

  fireEvent.click(box('Hide RCON Client messages'));
  fireEvent.click(box('Virtualize the Live Console (performance mode)'));
  expect(hideRconMessages.store.get()).toBe(false);
  expect(localStorage.getItem('kettleway.hideRconMessages')).toBe('false');
  expect(localStorage.getItem('kettleway.virtualizeConsole')).toBe('true');
  expect(box('Hide RCON Client messages').checked).toBe(false);
});
