import { announcement } from './announce';
import { useStore } from './store';

/** The page's one polite live region, unseen: mounted with the frame, so that every text put into it later is read. */
export function LiveRegion() {
  const text = useStore(announcement);
  return (
    <div className="live-region visually-hidden" aria-live="polite" aria-atomic="true">
      {text}
    </div>
  );
}
