// The notices' own place: a strip in the frame's flow above the views (beside the sidebar), so that
// a notice (the crash notice, the update offer, the stacked notices) never lies over a control at
// any window size; the views below give up the room it takes.
import { useStore } from '../../ui/store';
import { updateState } from '../startup/startupUpdate';
import { UpdateNotice } from '../startup/startupUpdateNotice';
import { CrashNotice, crashNotice } from './crashNotice';
import { NoticeStack } from './NoticeStack';
import { notices } from './notices';
import './noticeArea.css';

export function NoticeArea() {
  const list = useStore(notices);
  const crash = useStore(crashNotice);
  const update = useStore(updateState);
  if (list.length === 0 && crash === null && update.kind === 'idle') return null;
  return (
    <section className="notice-area" aria-label="Notices">
      <CrashNotice />
      <UpdateNotice />
      <NoticeStack />
    </section>
  );
}
