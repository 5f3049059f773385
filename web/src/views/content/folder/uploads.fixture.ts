// Waiting in the file manager's tests for work that takes several answers of the stand-in core.
import { act } from '@testing-library/react';
import { vi } from 'vitest';
import { settle } from '../../../test/settle';

/**
 * Lets the stand-in core answer, moving the fake clock on by `stepMs` each round, until `done`
 * holds (at most 20 rounds; the test's own expectations then tell what went wrong).
 */
export async function until(done: () => boolean, stepMs = 0): Promise<void> {
  for (let i = 0; i < 20 && !done(); i++) {
    await settle();
    if (stepMs > 0) await act(async () => vi.advanceTimersByTime(stepMs));
  }
}
