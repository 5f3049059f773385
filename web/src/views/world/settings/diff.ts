// The lines of a revision's diff, each with its kind.
export type DiffKind = 'add' | 'del' | 'context';

export interface DiffLine {
  kind: DiffKind;
  text: string;
}

export function diffLines(diff: string): DiffLine[] {
  return diff.split('\n').map((line) => {
    if (line.startsWith('+ ')) return { kind: 'add', text: line.slice(2) };
    if (line.startsWith('- ')) return { kind: 'del', text: line.slice(2) };
    if (line.startsWith('  ')) return { kind: 'context', text: line.slice(2) };
    return { kind: 'context', text: line };
  });
}
