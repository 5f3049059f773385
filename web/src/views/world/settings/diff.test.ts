import { expect, it } from 'vitest';
import { diffLines } from './diff';

it('classes each diff line by its prefix, and shows any other line whole as context', () => {
  expect(diffLines('  motd=A\n- pvp=true\n+ pvp=false\n+ \nLoading...\n-x')).toEqual([
    { kind: 'context', text: 'motd=A' },
    { kind: 'del', text: 'pvp=true' },
    { kind: 'add', text: 'pvp=false' },
    { kind: 'add', text: '' },
    { kind: 'context', text: 'Loading...' },
    { kind: 'context', text: '-x' },
  ]);
});
