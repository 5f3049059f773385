import { describe, expect, it } from 'vitest';
import { hit } from './modrinth.fixture';
import {
  applyFilters,
  dependencyNames,
  filterLine,
  filterOptions,
  gameVersionsLabel,
  modpackVersionLabel,
  serverHits,
  shortCount,
  sortVersions,
  supportsType,
  unsupportedText,
  versionLabel,
  versionTags,
  type VersionSummary,
} from './modrinth';

const version = (id: string, over: Partial<VersionSummary> = {}): VersionSummary => ({
  id,
  name: '',
  version_number: '',
  game_versions: [],
  loaders: [],
  downloads: 0,
  date_published: '',
  filename: '',
  file_url: '',
  ...over,
});

describe('the browser rules', () => {
  it('tells which platforms take which content', () => {
    const cases: [string | null, 'mod' | 'plugin' | 'resourcepack', boolean][] = [
      ['Fabric', 'mod', true],
      ['NeoForge', 'mod', true],
      ['Paper', 'mod', false],
      ['Purpur', 'plugin', true],
      ['Bukkit', 'plugin', false],
      ['Vanilla', 'resourcepack', true],
      ['Fabric/Forge (modded, exact loader undetected)', 'mod', false],
      ['Bukkit-family (exact flavor undetected)', 'resourcepack', false],
      [null, 'resourcepack', false],
    ];
    for (const [platform, type, ok] of cases) expect([platform, type, supportsType(platform, type)]).toEqual([platform, type, ok]);
    expect(unsupportedText('mod')).toBe("This server's platform doesn't support mods - that requires Fabric, Forge, or NeoForge.");
    expect(unsupportedText('plugin')).toBe("This server's platform doesn't support plugins - that requires Paper, Spigot, or Purpur.");
    expect(unsupportedText('datapack')).toBe("Couldn't determine this server's platform.");
    expect(filterLine('Fabric', '1.20.1')).toBe('Automatically filtering for Fabric 1.20.1.');
    expect(filterLine(null, '1.20.1')).toBe('Automatically filtering for 1.20.1.');
    expect(filterLine('Fabric', null)).toBeNull();
  });

  it('filters and tags results', () => {
    const hits = [
      hit('a'),
      hit('b', { categories: ['forge', 'magic', 'adventure'], versions: ['1.21'] }),
      hit('c', { server_side: 'unsupported' }),
    ];
    expect(serverHits(hits).map((h) => h.project_id)).toEqual(['a', 'b']);
    expect(versionTags(hits[0])).toEqual(['1.20.4', '1.20.2', '1.20.1', '1.20']);
    expect(filterOptions(hits.slice(0, 2))).toEqual({
      versions: ['1.21', '1.20.4', '1.20.2', '1.20.1', '1.20'],
      tags: ['adventure', 'magic', 'utility'],
    });
    expect(applyFilters(hits, '1.20.1', null).map((h) => h.project_id)).toEqual(['a', 'c']);
    expect(applyFilters(hits, null, 'magic').map((h) => h.project_id)).toEqual(['b']);
    expect(applyFilters(hits, '1.21', 'utility')).toEqual([]);
  });

  it('labels and orders versions', () => {
    const vs = [
      version('aaaaaaaaaaaa', { downloads: 5, date_published: '2024-03-01T00:00:00Z' }),
      version('b', { version_number: '2.0', downloads: 9, date_published: '2023-01-01T00:00:00Z' }),
      version('c', { name: 'Three', downloads: 1, date_published: '2025-01-01T00:00:00Z' }),
    ];
    expect(sortVersions(vs, 'downloads_high').map((v) => v.id)).toEqual(['b', 'aaaaaaaaaaaa', 'c']);
    expect(sortVersions(vs, 'downloads_low').map((v) => v.id)).toEqual(['c', 'aaaaaaaaaaaa', 'b']);
    expect(sortVersions(vs, 'date_newest').map((v) => v.id)).toEqual(['c', 'aaaaaaaaaaaa', 'b']);
    expect(sortVersions(vs, 'date_oldest').map((v) => v.id)).toEqual(['b', 'aaaaaaaaaaaa', 'c']);
    expect(vs.map(versionLabel)).toEqual(['aaaaaaaa', '2.0', 'Three']);
    expect(gameVersionsLabel({ game_versions: ['1', '2', '3', '4', '5'] })).toBe('1, 2, 3...');
    expect(gameVersionsLabel({ game_versions: ['1', '2'] })).toBe('1, 2');
    expect([999, 1000, 1_234_567].map(shortCount)).toEqual(['999', '1.0K', '1.2M']);
    const deps = ['A', 'B', 'C', 'D'].map((t) => ({ id: t, title: t }));
    expect(dependencyNames(deps)).toBe('A, B, C, ...');
    expect(dependencyNames(deps.slice(0, 3))).toBe('A, B, C');
    expect(modpackVersionLabel({ id: 'x', name: 'Pack 1', game_versions: ['1.20.1', '1.20.2'], loaders: ['fabric'] })).toBe(
      'Pack 1 (1.20.1, 1.20.2 - fabric)',
    );
  });
});
