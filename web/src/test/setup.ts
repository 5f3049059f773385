import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';
import { removeCore } from './core';

// waitFor and findBy* wait for what must happen, not for how fast: a busy machine may take seconds.
configure({ asyncUtilTimeout: 30_000 });

afterEach(() => {
  cleanup();
  removeCore();
});
