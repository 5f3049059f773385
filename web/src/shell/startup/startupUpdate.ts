// The update offer: one check when the page starts, then download, install and restart when the
// user presses "Update". The core checks the package's signature before it replaces the program.
import { processControl, updater, type UpdateEvent, type UpdateOffer } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { createStore } from '../../ui/store';

export type UpdateState =
  | { kind: 'idle' }
  | { kind: 'available'; version: string; update: UpdateOffer }
  | { kind: 'downloading'; percent: number }
  | { kind: 'error' };

const IDLE: UpdateState = { kind: 'idle' };

export const updateState = createStore<UpdateState>(IDLE);

/**
 * Asks the core once whether a newer version is offered; an offer becomes `available`. Any failure
 * is ignored. `live` tells whether the root is still mounted; a late answer is dropped.
 */
export async function checkForUpdate(live: () => boolean = () => true): Promise<void> {
  let offer: UpdateOffer | null;
  try {
    offer = await updater.check();
  } catch (e) {
    logFailure('the update check')(e);
    return;
  }
  if (!offer || !live()) return;
  updateState.set({ kind: 'available', version: offer.version, update: offer });
}

/** The download's percentage: received of total, rounded, at most 100; 0 while the total is unknown. */
export function downloadPercent(received: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.round((received / total) * 100));
}

/**
 * "Update": downloads and installs the offered update with its progress, then restarts the
 * program. Does nothing unless an update is offered; any failure shows the error.
 */
export async function installUpdate(): Promise<void> {
  const state = updateState.get();
  if (state.kind !== 'available') return;
  updateState.set({ kind: 'downloading', percent: 0 });
  let total = 0;
  let received = 0;
  const onEvent = (e: UpdateEvent) => {
    if (e.event === 'Started') {
      total = e.data?.contentLength ?? 0;
    } else if (e.event === 'Progress') {
      received += e.data?.chunkLength ?? 0;
      const percent = downloadPercent(received, total);
      const now = updateState.get();
      if (now.kind === 'downloading' && now.percent !== percent) updateState.set({ kind: 'downloading', percent });
    }
  };
  try {
    await updater.downloadAndInstall(state.update.id, onEvent);
    await processControl.restart();
  } catch (e) {
    logFailure('installing the update')(e);
    updateState.set({ kind: 'error' });
  }
}

/** Cancel on the offer, Dismiss on the failure: the notice goes away for this page load. */
export function dismissUpdate(): void {
  updateState.set(IDLE);
}
