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
 * While a modal dialog is open, WebKitGTK leaves all that lies outside it out of what the bus
 * shows, this region too, and a text put in then raises no event: it is put once the dialog has
 * gone (an answer that comes as a busy dialog such as "Creating Backup" closes).
 */
const SETTLE_MS = 100;
const modalOpen = () => document.querySelector('[aria-modal="true"]') !== null;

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
    const put = (text: string) => {
      const block = document.createElement('div');
      block.textContent = text;
      div.replaceChildren(block);
    };
    let waiting: MutationObserver | null = null;
    let settling: ReturnType<typeof setTimeout> | undefined;
    const stopWaiting = () => {
      waiting?.disconnect();
      waiting = null;
      clearTimeout(settling);
    };
    const say = (text: string) => {
      stopWaiting();
      if (text === '' || modalOpen()) div.replaceChildren();
      if (text === '') return;
      if (!modalOpen()) {
        put(text);
        return;
      }
      waiting = new MutationObserver(() => {
        if (modalOpen()) return;
        stopWaiting();
        // A moment for the web view to take the page outside the dialog back into its tree.
        settling = setTimeout(() => put(text), SETTLE_MS);
      });
      waiting.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal'] });
    };
    say(announcement.get());
    const unsubscribe = announcement.subscribe(say);
    return () => {
      stopWaiting();
      unsubscribe();
    };
  }, []);
  return <div ref={host} className="live-region visually-hidden" />;
}
