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
import { useState, type ReactNode } from 'react';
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
  if (lasting.length === 0 && passing.length === 0) return null;

  const folded = lasting.length > 1 && !unfolded;
  const others = lasting.length - 1;
  // Folded boxes stay mounted, hidden, so that what the user did in one (a report sent) holds.
  return (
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
          <button type="button" className="notice-fold-button" aria-expanded={!folded} onClick={() => setUnfolded(folded)}>
            {folded ? 'Show all' : 'Show only the newest'}
          </button>
        </div>
      )}
      {passing.map((e) => (
        <div key={e.key} className="notice-entry">
          {e.box}
        </div>
      ))}
    </section>
  );
}
