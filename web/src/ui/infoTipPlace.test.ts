import { describe, expect, test } from 'vitest';
import { placeTip, TIP_MARGIN } from './infoTipPlace';

const VIEW = { width: 800, height: 600 };
const TIP = { width: 320, height: 120 };
const icon = (left: number, top: number) => ({ left, top, right: left + 18, bottom: top + 18 });

describe('placeTip', () => {
  test.each([
    ['under the icon, from 8 px left of it', icon(340, 200), VIEW, { left: 332, top: 224 }],
    ['at the end of a heading near the right edge: moved left, ending 8 px inside', icon(590, 340), VIEW, { left: 472, top: 364 }],
    ['near the left edge: kept 8 px inside', icon(2, 200), VIEW, { left: TIP_MARGIN, top: 224 }],
    ['room below to the pixel: still below', icon(340, 448), VIEW, { left: 332, top: 472 }],
    ['low in the view: above the icon', icon(545, 560), VIEW, { left: 472, top: 434 }],
    ['a window narrower than the tip: from its left margin', icon(100, 100), { width: 300, height: 600 }, { left: TIP_MARGIN, top: 124 }],
    [
      'room neither below nor above, more below: kept inside at the bottom',
      icon(300, 50),
      { width: 800, height: 150 },
      { left: 292, top: 22 },
    ],
    [
      'room neither below nor above, more above: from the top margin',
      icon(300, 90),
      { width: 800, height: 120 },
      { left: 292, top: TIP_MARGIN },
    ],
  ])('%s', (_, at, view, expected) => {
    const placed = placeTip(at, TIP, view);
    expect(placed).toEqual(expected);
  });

  test('a tip that fits the window lies whole inside it, wherever the icon is', () => {
    for (let left = 0; left <= VIEW.width - 18; left += 37)
      for (let top = 0; top <= VIEW.height - 18; top += 29) {
        const { left: x, top: y } = placeTip(icon(left, top), TIP, VIEW);
        expect(x).toBeGreaterThanOrEqual(TIP_MARGIN);
        expect(x + TIP.width).toBeLessThanOrEqual(VIEW.width - TIP_MARGIN);
        expect(y).toBeGreaterThanOrEqual(TIP_MARGIN);
        expect(y + TIP.height).toBeLessThanOrEqual(VIEW.height - TIP_MARGIN);
      }
  });
});
