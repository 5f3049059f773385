// Start-up work of the page's root.
import { getActiveGame, setActiveGame } from '../ipc';
import { activeGame, isGameType } from './stores';

/**
 * Settles the active game: the stored one, or "minecraft" when none is stored (or the stored value
 * is unreadable), which is then stored without waiting for it. When the question fails the game
 * stays unknown and nothing is stored. `live` tells whether the root is still mounted; a late
 * answer is dropped.
 */
export async function settleActiveGame(live: () => boolean = () => true): Promise<void> {
  let answer: unknown;
  try {
    answer = await getActiveGame<unknown>();
  } catch {
    return;
  }
  if (!live()) return;
  if (isGameType(answer)) {
    activeGame.set(answer);
    return;
  }
  // A failure to store the default is ignored: the next start asks again.
  setActiveGame('minecraft').catch(() => {});
  activeGame.set('minecraft');
}
