// How many tabs stand in the bar at a width: each tab as wide as its label's copy, the "More"
// control after them when some do not fit.
import { act, render, screen } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';
import { layOut, resized } from '../test/layout';
import { TabBar } from './TabBar';

const tabs = ['One', 'Two', 'Three', 'Four'].map((label) => ({ id: label.toLowerCase(), label }));
let undo = () => {};
afterEach(() => undo());

it.each([
  // the bar's width, the tabs in it (each tab 100 px, More 80 px, 4 px between)
  [420, ['One', 'Two', 'Three', 'Four']],
  // Three tabs would fit alone (308 px) but not with More after them (392 px).
  [350, ['One', 'Two', 'More']],
  [200, ['One', 'More']],
])('at %i px shows %j', (width, shown) => {
  undo = layOut((el) => {
    if (el.classList.contains('tab-bar')) return { width };
    if (el.parentElement?.classList.contains('tab-bar-measure')) return { width: el === el.parentElement.lastElementChild ? 80 : 100 };
    return undefined;
  });
  render(<TabBar tabs={tabs} active="one" onChange={() => {}} />);
  act(() => resized());
  const more = Array.from(document.querySelectorAll('.tab-more > button'));
  expect([...screen.getAllByRole('tab'), ...more].map((t) => t.textContent)).toEqual(shown);
});
