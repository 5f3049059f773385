// The icon crop: an image moved and zoomed under a square viewport, kept covering it.
export const VIEWPORT = 240;

export interface Crop {
  scale: number;
  x: number;
  y: number;
}

/** The scale at zoom 1: the shorter side fills the viewport. */
export const baseScale = (w: number, h: number) => VIEWPORT / Math.min(w, h);

/** Keeps the image covering the viewport: each edge between VIEWPORT minus the scaled size and 0. */
export function clamp(c: Crop, w: number, h: number): Crop {
  const clampAxis = (v: number, size: number) => Math.min(0, Math.max(VIEWPORT - size * c.scale, v));
  return { scale: c.scale, x: clampAxis(c.x, w), y: clampAxis(c.y, h) };
}

/** Zooms to `zoom`, keeping the image point under the viewport's centre in place. */
export function zoomTo(c: Crop, zoom: number, w: number, h: number): Crop {
  const scale = baseScale(w, h) * zoom;
  const centre = VIEWPORT / 2;
  const px = (centre - c.x) / c.scale;
  const py = (centre - c.y) / c.scale;
  return clamp({ scale, x: centre - px * scale, y: centre - py * scale }, w, h);
}

/** The square of the source image under the viewport: its left, top and side in image pixels. */
export function sourceSquare(c: Crop): { sx: number; sy: number; side: number } {
  return { sx: -c.x / c.scale + 0, sy: -c.y / c.scale + 0, side: VIEWPORT / c.scale };
}
