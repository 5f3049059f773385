import { useEffect, useRef } from 'react';
import { announcement } from './announce';

/**
 * The page's one polite live region, unseen: mounted with the frame, so that every text put into it
 * later is read. Its copy of a text is for assistive technology alone: it lives in a closed shadow
 * root, so that a search of the page's text (Ctrl+F, a test's) finds each text once, where it shows.
 *
 * Each text comes in a block of its own that takes the place of the last one. WebKitGTK's bridge to
 * the accessibility bus raises no event when the text of an element changes in place (nor when a
 * text node is replaced, inline text being part of its block): a screen reader there hears a live
 * region through the "children-changed" event of a block added to it, and so would hear nothing.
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
    const say = (text: string) => {
      if (text === '') {
        div.replaceChildren();
        return;
      }
      const block = document.createElement('div');
      block.textContent = text;
      div.replaceChildren(block);
    };
    say(announcement.get());
    return announcement.subscribe(say);
  }, []);
  return <div ref={host} className="live-region visually-hidden" />;
}
