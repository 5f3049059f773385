import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// The notices module reads local storage when it loads: each test gets a fresh copy.
async function load(hideFeedback?: string) {
  localStorage.clear();
  if (hideFeedback !== undefined) localStorage.setItem('kettleway.hideFeedbackToast', hideFeedback);
  vi.resetModules();
  return import('./notices');
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('notices', () => {
  it('keeps one notice per key, the later one at the bottom, and counts ids from 1', async () => {
    const n = await load();
    const a = n.pushNotice('info', 'first', { key: 'server-ready', sticky: true });
    const b = n.pushNotice('warning', 'other', { sticky: true });
    const c = n.pushNotice('success', 'second', { key: 'server-ready', sticky: true });
    expect([a, b, c]).toEqual([1, 2, 3]);
    expect(n.notices.get().map((x) => x.message)).toEqual(['other', 'second']);
  });

  it.each([
    ['success without options', 'success', {}, false],
    ['info without options', 'info', {}, false],
    ['warning without options', 'warning', {}, false],
    ['error without options', 'error', {}, true],
    ['info with sticky', 'info', { sticky: true }, true],
    ['error with sticky false', 'error', { sticky: false }, false],
  ] as const)('%s: sticky %s', async (_name, kind, options, sticky) => {
    const n = await load();
    n.pushNotice(kind, 'm', options);
    vi.advanceTimersByTime(3999);
    expect(n.notices.get()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(n.notices.get()).toHaveLength(sticky ? 1 : 0);
  });

  it('closing a timed notice early tells nobody anything when its timer fires', async () => {
    const n = await load();
    const id = n.pushNotice('success', 'done');
    const seen = vi.fn();
    n.notices.subscribe(seen);
    n.dismissNotice(id);
    expect(seen).toHaveBeenCalledTimes(1);
    vi.advanceTimersByTime(4000);
    expect(seen).toHaveBeenCalledTimes(1);
    n.dismissNotice(12345);
    expect(seen).toHaveBeenCalledTimes(1);
  });

  it('a timer does not remove the notice that replaced its own under the same key', async () => {
    const n = await load();
    n.pushNotice('success', 'old', { key: 'server-ready' });
    vi.advanceTimersByTime(3000);
    n.pushNotice('success', 'new', { key: 'server-ready' });
    vi.advanceTimersByTime(1000);
    expect(n.notices.get().map((x) => x.message)).toEqual(['new']);
    vi.advanceTimersByTime(3000);
    expect(n.notices.get()).toEqual([]);
  });

  it('keeps a hundred notices; the timed ones leave after 4 seconds', async () => {
    const n = await load();
    for (let i = 0; i < 100; i++) n.pushNotice(i % 2 ? 'error' : 'success', `n${i}`);
    expect(n.notices.get()).toHaveLength(100);
    vi.advanceTimersByTime(4000);
    expect(n.notices.get()).toHaveLength(50);
    expect(n.notices.get().every((x) => x.kind === 'error')).toBe(true);
  });
});

describe('feedback notice', () => {
  it.each([
    ['nothing stored', undefined, true],
    ['"true"', 'true', false],
    ['"TRUE"', 'TRUE', true],
    ['"1"', '1', true],
    ['"false"', 'false', true],
  ])('with %s stored it is shown: %s', async (_name, stored, shown) => {
    const n = await load(stored);
    n.startFeedbackNotice();
    vi.advanceTimersByTime(7999);
    expect(n.notices.get()).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(n.notices.get()).toEqual(
      shown
        ? [
            {
              id: 1,
              kind: 'info',
              key: 'feedback',
              sticky: true,
              message: 'Using Kettleway? Email support@kettleway.app with any feedback or questions.',
            },
          ]
        : [],
    );
  });

  it('never takes the place of an answer in the live region; said there only when nothing else was', async () => {
    const n = await load();
    const { announce, announcement } = await import('../../ui/announce');
    n.startFeedbackNotice();
    vi.advanceTimersByTime(7200);
    announce('Port updated.');
    vi.advanceTimersByTime(800);
    expect(n.notices.get().map((x) => x.key)).toEqual(['feedback']);
    expect(announcement.get()).toBe('Port updated.');
    // An answer said again is emptied for a moment first: the invitation does not come in between.
    n.dismissNotice(n.notices.get()[0].id);
    announce('Port updated.');
    n.pushNotice('info', n.FEEDBACK_MESSAGE, { sticky: true, key: n.FEEDBACK_KEY });
    vi.advanceTimersByTime(100);
    expect(announcement.get()).toBe('Port updated.');

    const fresh = await load();
    const quiet = await import('../../ui/announce');
    fresh.startFeedbackNotice();
    vi.advanceTimersByTime(8000);
    expect(quiet.announcement.get()).toBe(fresh.FEEDBACK_MESSAGE);
  });

  it('is not shown when the root goes away within the 8 seconds', async () => {
    const n = await load();
    const cancel = n.startFeedbackNotice();
    vi.advanceTimersByTime(5000);
    cancel();
    vi.advanceTimersByTime(10000);
    expect(n.notices.get()).toEqual([]);
  });

  it('switching the suppression on stores it and leaves a notice on screen where it is', async () => {
    const n = await load();
    n.startFeedbackNotice();
    vi.advanceTimersByTime(8000);
    const seen = vi.fn();
    n.hideFeedbackToast.subscribe(seen);
    n.setHideFeedbackToast(true);
    n.setHideFeedbackToast(true);
    expect(seen).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('kettleway.hideFeedbackToast')).toBe('true');
    vi.advanceTimersByTime(60000);
    expect(n.notices.get().map((x) => x.key)).toEqual(['feedback']);
    n.setHideFeedbackToast(false);
    expect(localStorage.getItem('kettleway.hideFeedbackToast')).toBe('false');
  });
});
