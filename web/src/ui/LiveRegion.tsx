import { useEffect, useRef } from 'react';
import { announcement } from './announce';

/**
 * The page's one polite live region, unseen: mounted with the frame, so that every text put into it
 * later is read. Its copy of a text is for assistive technology alone: it lives in a closed shadow
 * root, so that a search of the page's text (Ctrl+F, a test's) finds each text once, where it shows.
 */
export function LiveRegion() {
  const host = useRef<HTMLDivElement>(null);
  const region = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    if (!region.current) {
      const div = document.createElement('div');
      div.setAttribute('aria-live', 'polite');
      div.setAttribute('aria-atomic', 'true');
      el.attachShadow({ mode: 'closed' }).append(div);
      region.current = div;
    }
    const div = region.current;
    div.textContent = announcement.get();
    return announcement.subscribe((text) => (div.textContent = text));
  }, []);
  return <div ref={host} className="live-region visually-hidden" />;
}
