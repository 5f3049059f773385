import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { FeedbackToastSetting } from './FeedbackToastSetting';
import { hideFeedbackToast, setHideFeedbackToast } from './notices';

afterEach(() => {
  setHideFeedbackToast(false);
  localStorage.clear();
});

it('the Startup switch stores the suppression of the feedback notice', () => {
  render(<FeedbackToastSetting />);
  expect(screen.getByRole('heading', { name: 'Startup' })).toBeTruthy();
  expect(screen.getByText("The toast won't appear again on future launches.")).toBeTruthy();
  const box = screen.getByRole('checkbox', {
    name: 'Hide the "Hey! I see you are using our app…" feedback toast on startup',
  }) as HTMLInputElement;
  expect(box.checked).toBe(false);
  fireEvent.click(box);
  expect(box.checked).toBe(true);
  expect(hideFeedbackToast.get()).toBe(true);
  expect(localStorage.getItem('kettleway.hideFeedbackToast')).toBe('true');
});
