// A laid-out page for tests of code that measures: jsdom lays nothing out (every box is empty and
// there is no ResizeObserver). `layOut` gives elements the boxes a function answers for them, and a
// ResizeObserver whose callbacks `resized` calls; `undo` takes both away.
import { vi } from 'vitest';

export interface Box {
  top?: number;
  left?: number;
  width?: number;
  height?: number;
  /** The height of what the element scrolls; its `scrollTop` is then held within it. */
  scrollHeight?: number;
}

type Callback = () => void;
const watchers = new Set<Callback>();

class TestResizeObserver {
  private readonly callback: Callback;
  constructor(callback: Callback) {
    this.callback = () => callback();
  }
  observe() {
    watchers.add(this.callback);
  }
  unobserve() {}
  disconnect() {
    watchers.delete(this.callback);
  }
}

/** Calls every observer that watches something, as after a change of size. */
export function resized(): void {
  for (const w of [...watchers]) w();
}

/**
 * Gives each element the box `boxOf` answers (undefined: an empty box at 0,0); `clientWidth` and
 * `clientHeight` follow the box, and `scrollTop` stays between 0 and `scrollHeight` less the height,
 * as in a browser. Answers the function that undoes it.
 */
export function layOut(boxOf: (el: Element) => Box | undefined): () => void {
  const scrolled = new WeakMap<Element, number>();
  const rect = (el: Element) => {
    const { top = 0, left = 0, width = 0, height = 0 } = boxOf(el) ?? {};
    return { top, left, width, height, x: left, y: top, right: left + width, bottom: top + height, toJSON: () => ({}) } as DOMRect;
  };
  const spies = [
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      return rect(this);
    }),
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (this: HTMLElement) {
      return rect(this).width;
    }),
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (this: HTMLElement) {
      return rect(this).height;
    }),
    vi.spyOn(Element.prototype, 'scrollHeight', 'get').mockImplementation(function (this: Element) {
      return boxOf(this)?.scrollHeight ?? rect(this).height;
    }),
    vi.spyOn(Element.prototype, 'scrollTop', 'get').mockImplementation(function (this: Element) {
      return scrolled.get(this) ?? 0;
    }),
    vi.spyOn(Element.prototype, 'scrollTop', 'set').mockImplementation(function (this: Element, value: number) {
      const most = Math.max(0, this.scrollHeight - rect(this).height);
      scrolled.set(this, Math.min(most, Math.max(0, value)));
    }),
  ];
  vi.stubGlobal('ResizeObserver', TestResizeObserver);
  return () => {
    for (const s of spies) s.mockRestore();
    vi.unstubAllGlobals();
    watchers.clear();
  };
}
