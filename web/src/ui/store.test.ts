import { describe, expect, it, vi } from 'vitest';
import { createStore } from './store';

describe('store', () => {
  it('tells subscribers only of real changes, until they unsubscribe', () => {
    const s = createStore<string | null>(null);
    const a = vi.fn();
    const b = vi.fn();
    const stopA = s.subscribe(a);
    s.subscribe(b);
    s.set(null);
    s.set('/srv/a');
    s.set('/srv/a');
    stopA();
    s.set('/srv/b');
    expect(s.get()).toBe('/srv/b');
    expect(a.mock.calls).toEqual([['/srv/a']]);
    expect(b.mock.calls).toEqual([['/srv/a'], ['/srv/b']]);
  });

  it('sees a list change only when the list is replaced', () => {
    const list = ['a'];
    const s = createStore(list);
    const heard = vi.fn();
    s.subscribe(heard);
    list.push('b');
    s.set(list);
    expect(heard).not.toHaveBeenCalled();
    s.set([...list]);
    expect(heard).toHaveBeenCalledTimes(1);
  });

  it('keeps two subscriptions of one function apart', () => {
    const s = createStore(0);
    const fn = vi.fn();
    const stop1 = s.subscribe(fn);
    s.subscribe(fn);
    stop1();
    stop1();
    s.set(1);
    expect(fn).toHaveBeenCalledTimes(1);
  });

  it('a subscriber that unsubscribes another during notification does not skip anyone', () => {
    const s = createStore(0);
    const seen: string[] = [];
    let stopB = () => {};
    s.subscribe(() => {
      seen.push('a');
      stopB();
    });
    stopB = s.subscribe(() => seen.push('b'));
    s.set(1);
    s.set(2);
    expect(seen).toEqual(['a', 'b', 'a']);
  });
});
