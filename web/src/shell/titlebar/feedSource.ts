// The bell's view of the activity feed: the selected server's entries, newest first.
import { activityFeed, activityFor, type ActivityEntry } from '../polling/activityFeed';
import { useStore } from '../../ui/store';

export type FeedEntry = Pick<ActivityEntry, 'id' | 'type' | 'message' | 'server' | 'timestamp'>;

export function useFeedEntries(folder: string | null): readonly FeedEntry[] {
  useStore(activityFeed);
  return activityFor(folder);
}
