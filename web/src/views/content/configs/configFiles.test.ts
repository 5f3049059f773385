import { expect, it } from 'vitest';
import { fileSizeText, locatePluginConfig, searchIndex } from './configFiles';

it.each([
  ['Essentials/config.yml', { subdir: 'plugins/Essentials', filename: 'config.yml' }],
  ['a/b/c.yml', { subdir: 'plugins/a/b', filename: 'c.yml' }],
  ['bukkit.yml', { subdir: 'plugins', filename: 'bukkit.yml' }],
])('finds %s', (path, ref) => expect(locatePluginConfig(path)).toEqual(ref));

it.each([
  [1023, '1023 B'],
  [1536, '2 KB'],
  [1048576, '1.0 MB'],
])('%s bytes read %s', (n, text) => expect(fileSizeText(n)).toBe(text));

it('matches keys by part and plain lines by text, at most 200, and nothing for a blank query', () => {
  const e = (key: string, value = '') => ({ file: 'a.yml', key, value, line: 1 });
  const index = [e('motd'), e('settings.motd'), e('(plain text match)', 'motd = "x"'), e('(plain text match)', 'other'), e('pvp')];
  expect(searchIndex(index, ' MOTD ').map((h) => h.key)).toEqual(['motd', 'settings.motd', '(plain text match)']);
  expect(searchIndex(index, '   ')).toEqual([]);
  expect(searchIndex(index, 'plain')).toEqual([]);
  expect(
    searchIndex(
      Array.from({ length: 250 }, () => e('motd')),
      'motd',
    ),
  ).toHaveLength(200);
});
