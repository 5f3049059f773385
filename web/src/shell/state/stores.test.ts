import { expect, it } from 'vitest';
import { serverDisplayName } from './stores';

it.each([
  ['C:\\Servers\\Alpha\\', 'Alpha'],
  ['/home/u/servers/Beta', 'Beta'],
  ['/home/u/servers/Gamma//', 'Gamma'],
  ['D:\\mixed/path\\Delta', 'Delta'],
  ['Solo', 'Solo'],
])('the display name of %s is %s', (folder, name) => {
  expect(serverDisplayName(folder)).toBe(name);
});
