import { DRAG_REGION_ATTR } from '../platform/bridge';

// The 44-pixel strip across the top of the window. It holds the window's title and lets the user
// move the window until the full title bar takes its place.
export function TitleBarSlot() {
  const drag = { [DRAG_REGION_ATTR]: '' };
  return (
    <header className="titlebar">
      <div className="titlebar-title" {...drag}>
        Kettleway
      </div>
      <div className="titlebar-fill" {...drag} />
    </header>
  );
}
