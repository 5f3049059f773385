import { expect, it } from 'vitest';
import { isActivePath } from './navigation';

it.each([
  ['/server', '/server', true],
  ['/server/settings', '/server', true],
  ['/SERVER', '/server', true],
  ['/Server/x', '/server', true],
  ['/servers', '/server', false],
  ['/all-servers', '/server', false],
  ['/', '/server', false],
  ['/settings', '/settings', true],
])('path %s is active for %s: %s', (current, target, active) => {
  expect(isActivePath(current, target)).toBe(active);
});
