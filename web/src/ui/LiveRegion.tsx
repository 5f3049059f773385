import { useEffect, useRef } from 'react';
import { onAnnouncement, takeAnnouncement } from './announce';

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
 *
 * Texts given close together are said one after the other, in order: each is put once the one
 * before has held the region for HOLD_MS, long enough for the web view to tell the bus of its block
 * and for a screen reader to read it before the block is replaced (a block gone by then is read by
 * nobody). A text that waits for a dialog to go holds back those given after it.
 */
const SETTLE_MS = 100;
const HOLD_MS = 250;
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
    // One text at a time: `busy` while one is being put or holds the region for its moment.
    let busy = false;
    let waiting: MutationObserver | null = null;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stopWaiting = () => {
      waiting?.disconnect();
      waiting = null;
      clearTimeout(timer);
    };
    // The text just put holds the region for a moment of its own; the next one is taken after it.
    const said = () => {
      stopWaiting();
      timer = setTimeout(() => {
        busy = false;
        next();
      }, HOLD_MS);
    };
    const say = (text: string) => {
      if (modalOpen()) div.replaceChildren();
      for (const d of inDialogs) d.region.replaceChildren();
      if (!modalOpen()) {
        put(text);
        said();
        return;
      }
      waiting = new MutationObserver(() => {
        if (modalOpen()) return;
        stopWaiting();
        // A moment for the web view to take the page outside the dialog back into its tree.
        timer = setTimeout(() => {
          put(text);
          said();
        }, SETTLE_MS);
      });
      waiting.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ['aria-modal'] });
      // A dialog still open a moment later is where the answer belongs: it is said there.
      timer = setTimeout(() => {
        const inside = modalOpen() ? topmostRegion() : null;
        if (!inside) return;
        put(text, inside);
        said();
      }, SETTLE_MS);
    };
    const next = () => {
      if (busy) return;
      const text = takeAnnouncement();
      if (text === undefined) return;
      busy = true;
      say(text);
    };
    next();
    const unsubscribe = onAnnouncement(next);
    return () => {
      stopWaiting();
      unsubscribe();
    };
  }, []);
  return <div ref={host} className="live-region visually-hidden" />;
}
