import { afterEach, describe, expect, it } from 'vitest';
import { RENAMED_MS, renameBegins, renameEnded, resumeAfterRename, takeResume } from './resume';

afterEach(() => {
  renameEnded();
  takeResume(null);
});

describe('the word a rename leaves for the rebuilt Settings view', () => {
  it('goes to the first opening for the renamed server, once', () => {
    renameBegins('/s/Alpha');
    resumeAfterRename('/s/Beta', 1000);
    renameEnded();
    expect(takeResume('/s/Beta')).toEqual({ folder: '/s/Beta', tab: 'server', renamedUntil: 1000 + RENAMED_MS });
    expect(takeResume('/s/Beta')).toBeNull();
  });

  it('goes to a view rebuilt for the renamed server before the answer came, and to no later opening', () => {
    renameBegins('/s/Alpha');
    // The page saw the core's switch first: the view is rebuilt while the rename still waits.
    expect(takeResume('/s/Beta', 5000)).toEqual({ folder: '/s/Beta', tab: 'server', renamedUntil: 5000 + RENAMED_MS });
    resumeAfterRename('/s/Beta');
    renameEnded();
    expect(takeResume('/s/Beta')).toBeNull();
  });

  it('is left by an opening for the old server meanwhile, and by a rename that failed', () => {
    renameBegins('/s/Alpha');
    expect(takeResume('/s/Alpha')).toBeNull();
    resumeAfterRename('/s/Beta', 1000);
    renameEnded();
    expect(takeResume('/s/Beta')?.tab).toBe('server');

    renameBegins('/s/Beta');
    renameEnded();
    expect(takeResume('/s/Gamma')).toBeNull();
  });
});
