import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { resetAnnouncements } from '../ui/announce';
import { removeCore } from './core';

// waitFor and findBy* wait for what must happen, not for how fast: a busy machine may take seconds.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  removeCore();
  // What a test gave to be said and its live region did not take is not said in the next one.
  resetAnnouncements();
});
