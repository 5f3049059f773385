// Where an info tip is drawn: beside its icon, and always whole inside the window, whatever the
// icon's place (the end of a heading near the right edge, a row at the bottom of the view).

/** The least room kept between a tip and the window's edges. */
export const TIP_MARGIN = 8;
/** The room between the icon and the tip. */
const GAP = 6;
/** The tip starts this far left of the icon, so its text lines up under the icon's edge. */
const INSET = 8;

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/**
 * The tip's top-left corner in window coordinates: under the icon, moved left as far as the
 * window's right edge asks (never past its left edge), and above the icon when there is no room
 * below. Where neither side has room, the side with more is taken and the tip kept inside.
 */
export function placeTip(
  icon: Box,
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const left = Math.max(TIP_MARGIN, Math.min(icon.left - INSET, view.width - TIP_MARGIN - tip.width));
  const below = icon.bottom + GAP;
  const above = icon.top - GAP - tip.height;
  const roomBelow = view.height - TIP_MARGIN - below;
  const roomAbove = icon.top - GAP - TIP_MARGIN;
  let top: number;
  if (tip.height <= roomBelow) top = below;
  else if (tip.height <= roomAbove) top = above;
  else top = roomBelow >= roomAbove ? Math.max(TIP_MARGIN, view.height - TIP_MARGIN - tip.height) : TIP_MARGIN;
  return { left, top };
}
