// The line area's height: what the main area leaves below its top and above the card's foot, within
// its least and greatest height.
import { act, render } from '@testing-library/react';
import { useRef } from 'react';
import { afterEach, expect, it } from 'vitest';
import { layOut, resized } from '../../../test/layout';
import { useFittedHeight } from './useFittedHeight';

function Card() {
  const card = useRef<HTMLElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFittedHeight(box, card);
  return (
    <section ref={card}>
      <div ref={box} data-testid="box" />
    </section>
  );
}

let undo = () => {};
afterEach(() => undo());

it.each([
  // the main area's height, the line area's top in it (below it, 80 px of the card), the height given
  [600, 200, 320],
  [600, 500, 120],
  [1400, 200, 420],
])('in a main area %i px high, with the lines %i px down, gives them %i px', (mainHeight, boxTop, height) => {
  undo = layOut((el) => {
    if (el.tagName === 'MAIN') return { top: 0, height: mainHeight };
    const box = el.tagName === 'SECTION' ? el.firstElementChild : el;
    if (!(box instanceof HTMLElement) || box.dataset.testid !== 'box') return undefined;
    const boxHeight = parseFloat(box.style.height) || 0;
    return el === box ? { top: boxTop, height: boxHeight } : { top: boxTop - 60, height: 60 + boxHeight + 80 };
  });
  const { getByTestId } = render(
    <main>
      <Card />
    </main>,
  );
  act(() => resized());
  expect(getByTestId('box').style.height).toBe(`${height}px`);
});
