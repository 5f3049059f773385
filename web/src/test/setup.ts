import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { removeCore } from './core';

afterEach(() => {
  cleanup();
  removeCore();
});
