// The notices' own place: a strip in the frame's flow above the views (beside the sidebar), so that
// a notice (a crash notice, the update offer, the other notices) never lies over a control at any
// window size; the views below give up the room it takes.
//
// With more than one lasting box up (a crash, the update offer, a notice that stays until closed),
// the strip folds: it shows the newest of them whole and, under it, one line that counts the others
// and unfolds them, so that three notices take the room of little more than one and none is out of
// sight without saying so. A passing notice ("Saved.") never takes part in the fold: it shows whole
// below, so that it never hides a notice that asks something of the user.
//
// The feedback invitation has its place in the sidebar (FeedbackInvite), not here: coming seconds
// after start, it would push the view down under the user's pointer.
import { Fragment, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { useStore } from '../../ui/store';
import { updateState } from '../startup/startupUpdate';
import { UpdateNotice } from '../startup/startupUpdateNotice';
import { CrashNotice, crashNotices } from './crashNotice';
import { NoticeBox } from './NoticeBox';
import { FEEDBACK_KEY, nextNoticeOrder, notices, type Notice } from './notices';
import './noticeArea.css';

// The update notice takes its place in the order when it comes up, and keeps it while it is up.
let updateOrder = 0;
updateState.subscribe((u) => {
  if (u.kind === 'idle') updateOrder = 0;
  else if (updateOrder === 0) updateOrder = nextNoticeOrder();
});

interface Entry {
  key: string;
  order: number;
  box: ReactNode;
}

function noticeEntry(n: Notice): Entry {
  return { key: `notice:${n.id}`, order: n.id, box: <NoticeBox notice={n} /> };
}

export function NoticeArea() {
  const list = useStore(notices);
  const crashes = useStore(crashNotices);
  const update = useStore(updateState);
  const [unfolded, setUnfolded] = useState(false);

  const shown = list.filter((n) => n.key !== FEEDBACK_KEY);
  const lasting: Entry[] = [
    ...crashes.map((c) => ({ key: `crash:${c.folder}`, order: c.order, box: <CrashNotice notice={c} /> })),
    ...(update.kind !== 'idle' ? [{ key: 'update', order: updateOrder, box: <UpdateNotice /> }] : []),
    ...shown.filter((n) => n.sticky).map(noticeEntry),
  ].sort((a, b) => a.order - b.order);
  const passing = shown.filter((n) => !n.sticky).map(noticeEntry);
  // Down to one lasting box, the next ones that come fold again.
  if (lasting.length <= 1 && unfolded) setUnfolded(false);

  const folded = lasting.length > 1 && !unfolded;
  const others = lasting.length - 1;
  // Folded boxes stay mounted, hidden, so that what the user did in one (a report sent) holds. The
  // passing notices keep their place in the tree whether the strip is up or not, so that a crash
  // coming beside them does not draw them anew.
  return (
    <>
      {lasting.length > 0 && (
        <section className="notice-area" aria-label="Notices">
          {lasting.map((e, i) => (
            <div key={e.key} className="notice-entry" hidden={folded && i < others}>
              {e.box}
            </div>
          ))}
          {lasting.length > 1 && (
            <div className="notice-fold">
              <span className="notice-fold-text">
                {folded ? `${others} more ${others === 1 ? 'notice' : 'notices'}` : `${lasting.length} notices`}
              </span>
              <button type="button" className="notice-link-button" aria-expanded={!folded} onClick={() => setUnfolded(folded)}>
                {folded ? 'Show all' : 'Show only the newest'}
              </button>
            </div>
          )}
        </section>
      )}
      <PassingNotices entries={passing} />
    </>
  );
}

const overlaps = (a: DOMRect, b: DOMRect) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// The stack's distance from the window's right edge (noticeArea.css).
const EDGE_PX = 16;

// The control the user pressed last, by pointer or by key. A click does not focus a button in every
// engine, and a button that goes disabled while it works loses its focus, so focus alone would not do.
let lastPressed: Element | null = null;
document.addEventListener('pointerdown', (e) => (lastPressed = e.target instanceof Element ? e.target : null), true);
document.addEventListener('keydown', () => (lastPressed = document.activeElement), true);

/**
 * The passing notices, floating over the foot of the content area, at its right as a rule. When the
 * control the user just pressed lies there (a Save at the foot of a form), they go to its left
 * instead, so that the answer does not hide what it answers; so too when they would cover more of
 * the view's controls there than at the left.
 */
function PassingNotices({ entries }: { entries: Entry[] }) {
  const stack = useRef<HTMLDivElement>(null);
  const [left, setLeft] = useState(false);
  const keys = entries.map((e) => e.key).join(' ');
  useLayoutEffect(() => {
    const el = stack.current;
    if (!el) return;
    const pressedNow = lastPressed?.isConnected ? lastPressed : null;
    const pressed = pressedNow && pressedNow !== document.body && !el.contains(pressedNow) ? pressedNow : null;
    const here = el.getBoundingClientRect();
    const atRight = left ? new DOMRect(window.innerWidth - EDGE_PX - here.width, here.top, here.width, here.height) : here;
    const main = document.querySelector('main');
    const atLeft = new DOMRect((main?.getBoundingClientRect().left ?? 0) + EDGE_PX, here.top, here.width, here.height);
    // What a place would cover: the control just pressed above all, then the view's other controls
    // (a link the view offers at its foot).
    const controls = main ? Array.from(main.querySelectorAll('a[href], button, input, select, textarea')) : [];
    const cost = (place: DOMRect) =>
      (pressed && overlaps(place, pressed.getBoundingClientRect()) ? 1000 : 0) +
      controls.filter((c) => c !== pressed && overlaps(place, c.getBoundingClientRect())).length;
    setLeft(cost(atLeft) < cost(atRight));
    // Measured when the notices change, not at every render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [keys]);
  if (entries.length === 0) return null;
  return (
    <div ref={stack} className={`passing-notices${left ? ' at-left' : ''}`}>
      {entries.map((e) => (
        <Fragment key={e.key}>{e.box}</Fragment>
      ))}
    </div>
  );
}
