// The feedback invitation's place: the free room at the foot of the sidebar's places, so that its
// arrival seconds after start moves nothing the user may be about to click. Where the sidebar has
// no room left, its places scroll; the views never give up room for it. It is no live region: the
// page's own says it only when it has said nothing else (notices.ts).
import { useStore } from '../../ui/store';
import { NoticeBox } from './NoticeBox';
import { FEEDBACK_KEY, notices } from './notices';

export function FeedbackInvite() {
  const invite = useStore(notices).find((n) => n.key === FEEDBACK_KEY);
  if (!invite) return null;
  return (
    <aside className="feedback-invite" aria-label="Feedback">
      <NoticeBox notice={invite} />
    </aside>
  );
}
