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
 * shows, this region too, and a text put in then raises no event. So every dialog has a region of
 * its own (liveRegionIn, given by useDialog): a text that comes while a dialog is open and stays
 * open (the palette's "No matches.") is said there; one that comes as its dialog closes, or while a
 * busy dialog such as "Creating Backup" shows, is put here once the dialog has gone.
 */
const SETTLE_MS = 100;
const modalOpen = () => document.querySelector('[aria-modal="true"]') !== null;

const makeRegion = (host: HTMLElement): HTMLDivElement => {
  const div = document.createElement('div');
  div.setAttribute('aria-live', 'polite');
  div.setAttribute('aria-atomic', 'true');
  host.attachShadow({ mode: 'closed' }).append(div);
  return div;
};

// The regions of the open dialogs, in the order the dialogs opened.
const inDialogs: { box: HTMLElement; region: HTMLDivElement }[] = [];

/**
 * Gives the dialog `box` a live region of its own, in it from its opening (a region that comes with
 * its text is often not read); answers the call that takes it away.
 */
export function liveRegionIn(box: HTMLElement): () => void {
  const host = document.createElement('div');
  host.className = 'live-region visually-hidden';
  const entry = { box, region: makeRegion(host) };
  box.append(host);
  inDialogs.push(entry);
  return () => {
    const i = inDialogs.indexOf(entry);
    if (i >= 0) inDialogs.splice(i, 1);
    host.remove();
  };
}

/**
 * The region of the dialog opened last that is still open; none while that one shows work under way
 * (a busy dialog closes with its work's answer, which is then said outside it).
 */
function topmostRegion(): HTMLDivElement | null {
  const top = [...inDialogs].reverse().find((d) => d.box.isConnected);
  return top && !top.box.querySelector('[aria-busy="true"]') ? top.region : null;
}

export function LiveRegion() {
  const host = useRef<HTMLDivElement>(null);
  const region = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    const el = host.current;
    if (!el) return;
    if (!region.current) region.current = makeRegion(el);
    const div = region.current;
    const put = (text: string, into: HTMLDivElement = div) => {
      const block = document.createElement('div');
      block.textContent = text;
      into.replaceChildren(block);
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
      for (const d of inDialogs) d.region.replaceChildren();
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
      // A dialog still open a moment later is where the answer belongs: it is said there.
      settling = setTimeout(() => {
        const inside = modalOpen() ? topmostRegion() : null;
        if (!inside) return;
        stopWaiting();
        put(text, inside);
      }, SETTLE_MS);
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
