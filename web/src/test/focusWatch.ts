// Where the focus is after every change to the page, once the page's own answers to that change
// have run: what a screen reader would have followed. The focus on the page itself shows as
// "the page".

export interface FocusWatch {
  /** Each place the focus was at, in order, without repeats. */
  seen: string[];
  stop: () => void;
}

export function watchFocus(): FocusWatch {
  const seen: string[] = [];
  const note = () => {
    const el = document.activeElement;
    const where =
      !el || el === document.body
        ? 'the page'
        : `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') ?? el.textContent ?? '').trim()}"`;
    if (seen[seen.length - 1] !== where) seen.push(where);
  };
  // Noted after the other observers of the same change (the page's own) have been told of it.
  const watch = new MutationObserver(() => queueMicrotask(note));
  watch.observe(document, { childList: true, subtree: true, attributes: true, characterData: true });
  const tick = setInterval(note, 1);
  note();
  return {
    seen,
    stop: () => {
      watch.disconnect();
      clearInterval(tick);
    },
  };
}
