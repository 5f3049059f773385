import { expect, it } from 'vitest';
import { arrangeRows, mergeListing, rowName, type UploadingRow } from './rows';

const f = (name: string, size_bytes = 1) => ({ name, size_bytes });
const names = (list: readonly { name: string }[]) => list.map((e) => e.name);

it.each([
  { was: null, listed: ['b', 'a'], pending: [], is: ['b', 'a'] },
  { was: ['c', 'a'], listed: ['a', 'b', 'c'], pending: [], is: ['c', 'a', 'b'] },
  { was: ['c', 'a', 'd'], listed: ['a', 'c'], pending: [], is: ['c', 'a'] },
  { was: ['a'], listed: ['a', 'b', 'c'], pending: ['b'], is: ['a', 'c'] },
])('a listing merged over $was keeps places, drops the gone and appends the new: $is', ({ was, listed, pending, is }) => {
  expect(
    names(
      mergeListing(
        was && was.map((n) => f(n)),
        listed.map((n) => f(n)),
        new Set(pending),
      ),
    ),
  ).toEqual(is);
});

it('takes the new data of a kept name', () => {
  expect(mergeListing([f('a', 1)], [f('a', 9)])).toEqual([f('a', 9)]);
});

it('shows ranked rows first by rank, uploads in their file’s place, then the rest in list order', () => {
  const up = (name: string, rank: number): UploadingRow => ({ name, rank, size: 1, durationMs: 1, delayMs: 0 });
  const files = [f('a'), f('b'), f('c'), f('d'), f('new')];
  const ranks = new Map([
    ['c', 7],
    ['a', 3],
    ['new', 5],
  ]);
  expect(arrangeRows(files, ranks, [up('new', 5), up('z', 4)]).map((r) => `${r.kind}:${rowName(r)}`)).toEqual([
    'file:a',
    'upload:z',
    'upload:new',
    'file:c',
    'file:b',
    'file:d',
  ]);
});
