import { expect, it } from 'vitest';
import { baseScale, clamp, sourceSquare, zoomTo } from './crop';
import { previewRuns, toEditor, toStored } from './motd';

it('shows § codes as & codes and stores them back, leaving other ampersands alone', () => {
  expect(toEditor('\u00a7aHello')).toBe('&aHello');
  expect(toEditor('\\u00A7bHi')).toBe('&bHi');
  expect(toStored('&aHello &x &L')).toBe('\u00a7aHello &x \u00a7L');
});

it('previews colours and formats as runs', () => {
  const runs = previewRuns('&a&lWelcome &rback &kx');
  expect(runs.map((r) => [r.text, r.colour, r.bold])).toEqual([
    ['Welcome ', '#55FF55', true],
    ['back ', '#FFFFFF', false],
    ['x', '#FFFFFF', false],
  ]);
  expect(previewRuns('')).toEqual([]);
});

it('crops a wide image from its left part at zoom 1 and keeps the viewport covered', () => {
  const s = baseScale(1280, 720);
  expect(1280 * s).toBeCloseTo(426.67, 2);
  const start = { scale: s, x: 0, y: 0 };
  expect(sourceSquare(start)).toEqual({ sx: 0, sy: 0, side: 720 });
  expect(clamp({ scale: s, x: 50, y: -30 }, 1280, 720)).toEqual({ scale: s, x: 0, y: 0 });
  expect(clamp({ scale: s, x: -1000, y: 0 }, 1280, 720).x).toBeCloseTo(240 - 426.67, 1);
  const zoomed = zoomTo(start, 2, 1280, 720);
  expect(zoomed.scale).toBeCloseTo(2 * s);
  expect(sourceSquare(zoomed).sx + sourceSquare(zoomed).side / 2).toBeCloseTo(360);
});
