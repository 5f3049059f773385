// The notices' own place: a strip in the frame's flow above the views (beside the sidebar), so that
// a notice (a crash notice, the update offer, the other notices) never lies over a control at any
// window size; the views below give up the room it takes.
//
// With more than one box up, the strip folds: it shows the newest box whole and, under it, one line
// that counts the others and unfolds them, so that three notices take the room of little more than
// one and none is out of sight without saying so.
import { useState, type ReactNode } from 'react';
import { useStore } from '../../ui/store';
import { updateState } from '../startup/startupUpdate';
import { UpdateNotice } from '../startup/startupUpdateNotice';
import { CrashNotice, crashNotices } from './crashNotice';
import { NoticeBox } from './NoticeBox';
import { nextNoticeOrder, notices } from './notices';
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

export function NoticeArea() {
  const list = useStore(notices);
  const crashes = useStore(crashNotices);
  const update = useStore(updateState);
  const [unfolded, setUnfolded] = useState(false);

  const entries: Entry[] = [
    ...crashes.map((c) => ({ key: `crash:${c.folder}`, order: c.order, box: <CrashNotice notice={c} /> })),
    ...(update.kind !== 'idle' ? [{ key: 'update', order: updateOrder, box: <UpdateNotice /> }] : []),
    ...list.map((n) => ({ key: `notice:${n.id}`, order: n.id, box: <NoticeBox notice={n} /> })),
  ].sort((a, b) => a.order - b.order);
  // Down to one box, the next ones that come fold again.
  if (entries.length <= 1 && unfolded) setUnfolded(false);
  if (entries.length === 0) return null;

  const folded = entries.length > 1 && !unfolded;
  const others = entries.length - 1;
  // Folded boxes stay mounted, hidden, so that what the user did in one (a report sent) holds.
  return (
    <section className="notice-area" aria-label="Notices">
      {entries.map((e, i) => (
        <div key={e.key} className="notice-entry" hidden={folded && i < others}>
          {e.box}
        </div>
      ))}
      {entries.length > 1 && (
        <div className="notice-fold">
          <span className="notice-fold-text">
            {folded ? `${others} more ${others === 1 ? 'notice' : 'notices'}` : `${entries.length} notices`}
          </span>
          <button type="button" className="notice-fold-button" aria-expanded={!folded} onClick={() => setUnfolded(folded)}>
            {folded ? 'Show all' : 'Show only the newest'}
          </button>
        </div>
      )}
    </section>
  );
}
