import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { getKnownServers, getSavedServerFolder } from '../ipc';
import { failureAs } from '../platform/log';
import { savedServerRead, selectedServer } from '../shell/state/stores';

/** Where the page opens: the wizard without servers, the saved server, else the server list. */
export function startTarget(saved: string | null, known: readonly string[]): string {
  if (known.length === 0) return '/wizard';
  if (saved && known.includes(saved)) return '/server';
  return '/all-servers';
}

/** Asks both questions at once; answers the place to start (the server list when one fails). */
function askWhereToStart(): Promise<string> {
  return Promise.all([getSavedServerFolder(), getKnownServers()])
    .then(([saved, known]) => {
      // The same answer the selected-server sync waits for: the views need not wait for its own.
      if (!savedServerRead.get()) {
        selectedServer.set(saved || null);
        savedServerRead.set(true);
      }
      return startTarget(saved, known);
    })
    .catch(failureAs('/all-servers', 'reading where to start'));
}

let early: Promise<string> | null = null;

/**
 * Asks where to start before the page's first render, and fetches that place's script (`preload`)
 * as soon as the answers are in: neither then waits for the render. The first StartRoute takes
 * these answers; any later one asks again.
 */
export function askWhereToStartEarly(preload: (target: string) => void): void {
  early = askWhereToStart();
  void early.then(preload);
}

/** Shown at "/": replaces "/" with the place to start. */
export function StartRoute() {
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    // Where the page was when it asked: a place the person chose meanwhile (a link pressed while the
    // answer was on its way, its view still being drawn) is never replaced by the answer.
    const at = window.location.hash;
    const asked = early ?? askWhereToStart();
    early = null;
    void asked.then((target) => {
      if (live && window.location.hash === at) navigate(target, { replace: true });
    });
    return () => {
      live = false;
    };
  }, [navigate]);
  return null;
}
