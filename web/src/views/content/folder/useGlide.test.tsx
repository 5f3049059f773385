import { render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, expect, it, vi } from 'vitest';
import { useGlide } from './useGlide';

afterEach(() => vi.restoreAllMocks());

function List({ items }: { items: string[] }) {
  const ref = useRef<HTMLUListElement>(null);
  useGlide(ref);
  return (
    <ul ref={ref}>
      {items.map((i) => (
        <li key={i} data-glide-key={i}>
          {i}
        </li>
      ))}
    </ul>
  );
}

it('glides rows that changed places from their old position, over 340 ms easing out', () => {
  // Rows are 40 pixels high, laid out in document order.
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    return { top: [...this.parentElement!.children].indexOf(this) * 40 } as DOMRect;
  });
  const { container, rerender } = render(<List items={['a', 'b', 'c']} />);
  const row = (k: string) => container.querySelector<HTMLElement>(`[data-glide-key="${k}"]`)!;
  const seen = new MutationObserver(() => {});
  seen.observe(container, { subtree: true, attributes: true, attributeFilter: ['style'], attributeOldValue: true });

  rerender(<List items={['c', 'a', 'b']} />);
  const steps = seen
    .takeRecords()
    .filter((r) => r.target === row('c'))
    .map((r) => r.oldValue ?? '');
  expect(steps.some((s) => s.includes('translateY(80px)'))).toBe(true);
  expect(row('c').style.transition).toBe('transform 340ms ease-out');
  expect(row('c').style.transform).toBe('');
  expect(row('a').style.transition).toBe('transform 340ms ease-out');

  rerender(<List items={['c', 'a', 'b', 'd']} />);
  expect(seen.takeRecords().filter((r) => r.target !== row('d'))).toEqual([]);
  expect(row('d').style.transition).toBe('');
});
