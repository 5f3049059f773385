import { describe, expect, it } from 'vitest';
import {
  WORLD_TEMPLATES,
  defaultMemory,
  locationLine,
  memoryLine,
  memoryWarning,
  overlayTitle,
  progressLine,
  recipeSummary,
  storedMemory,
} from './rules';

describe('memory rules', () => {
  it.each([
    [null, 2048],
    [2000, 1500],
    [16384, 2048],
    [2731, 2048],
  ])('a machine with %s MB starts at %s MB', (total, mb) => expect(defaultMemory(total)).toBe(mb));

  it.each([
    [6000, 4096, 4096],
    [300, 4096, 512],
    [300, null, 512],
    [9000, null, 9000],
    [3000, 4096, 3000],
  ])('%s MB on a machine of %s MB is stored as %s', (mb, total, stored) => expect(storedMemory(mb, total)).toBe(stored));

  it('words the memory line and the warning', () => {
    expect(memoryLine(2048, null)).toBe('Using 2.0 GB.');
    expect(memoryLine(1536, 16384)).toBe('Using 1.5 GB of your 16.0 GB.');
    expect(memoryWarning(4096, 4096)).toBeNull();
    expect(memoryWarning(9000, null)).toBeNull();
    expect(memoryWarning(6000, 4096)).toBe(
      "This exceeds your system's total RAM (4096 MB), so the server likely won't start. It will be capped to 4096 MB when created.",
    );
  });
});

it.each([
  ['/srv/games', '  My Server  ', '/srv/games/My Server'],
  ['/srv/games/', 'A', '/srv/games/A'],
  ['C:\\Servers', ' My Server ', 'C:\\Servers\\My Server'],
  ['/srv/games', '   ', '/srv/games/…'],
  [null, 'A', '…A'],
  [null, '', '……'],
])('the files of %j named %j go in %j', (parent, name, line) => expect(locationLine(parent, name)).toBe(line));

it('sends the world templates in their order, Blank none', () => {
  const keys = (id: string) => WORLD_TEMPLATES.find((t) => t.id === id)?.properties.map((p) => p.key);
  expect(keys('blank')).toEqual([]);
  expect(keys('hardcore')).toEqual(['gamemode', 'difficulty', 'hardcore', 'pvp']);
});

it('words the progress of a creation', () => {
  expect(progressLine({ label: 'Downloading Java 17', percent: 41.6 })).toBe('Downloading Java 17: 42%');
  expect(progressLine({ label: 'Installing Forge', percent: 0, indeterminate: true })).toBe('Installing Forge... this can take a minute');
  expect(overlayTitle(null)).toBe('Creating Server');
  expect(overlayTitle({ label: 'Installing Forge', percent: 0, indeterminate: true })).toBe('Installing Forge...');
  expect(overlayTitle({ label: 'Downloading server', percent: 99.5 })).toBe('Downloading server: 100%');
});

it('sums up a recipe with its platform label, or the raw platform', () => {
  expect(recipeSummary({ platform: 'neoforge', mc_version: '1.21.1', mods: [] })).toBe('NeoForge 1.21.1 - 0 mod(s)/plugin(s)');
  expect(recipeSummary({ platform: 'quilt', mc_version: '1.20', mods: [{} as never, {} as never] })).toBe(
    'quilt 1.20 - 2 mod(s)/plugin(s)',
  );
});
