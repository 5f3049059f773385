import { useEffect } from 'react';
import { useNavigate } from 'react-router';
import { getKnownServers, getSavedServerFolder } from '../ipc';
import { failureAs } from '../platform/log';

/** Where the page opens: the wizard without servers, the saved server, else the server list. */
export function startTarget(saved: string | null, known: readonly string[]): string {
  if (known.length === 0) return '/wizard';
  if (saved && known.includes(saved)) return '/server';
  return '/all-servers';
}

/** Shown at "/": asks both questions at once, then replaces "/" with the place to start. */
export function StartRoute() {
  const navigate = useNavigate();
  useEffect(() => {
    let live = true;
    Promise.all([getSavedServerFolder(), getKnownServers()])
      .then(([saved, known]) => startTarget(saved, known))
      .catch(failureAs('/all-servers', 'reading where to start'))
      .then((target) => {
        if (live) navigate(target, { replace: true });
      });
    return () => {
      live = false;
    };
  }, [navigate]);
  return null;
}
