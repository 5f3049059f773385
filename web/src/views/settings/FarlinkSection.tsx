// Settings → Server's Farlink section: whether the website may see and control this server. The
// switch shows what the core has stored, read afresh after every change, and is off (the default)
// until the user turns it on here. An address that names it (`section=farlink`, from the relay's
// start-up notice) brings it in sight.
import { useEffect, useState } from 'react';
import { useLocation } from 'react-router';
import { getFarlinkEnabled, setFarlinkEnabled } from '../../ipc';
import { useAction } from '../../ui/useAction';
import { useInSight } from '../../ui/useInSight';

/** The section for `folder`; give it the folder as its key, so that another server starts afresh. */
export function FarlinkSection({ folder }: { folder: string }) {
  // Null until the core has answered.
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [readError, setReadError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getFarlinkEnabled(folder).then(
      (on) => live && setEnabled(on),
      (e: unknown) => live && setReadError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  const save = useAction(async (on: boolean) => {
    await setFarlinkEnabled(folder, on);
    setEnabled(await getFarlinkEnabled(folder));
  });
  const named = new URLSearchParams(useLocation().search).get('section') === 'farlink';
  // Once the switch has its value, so that the section has its final height.
  const box = useInSight<HTMLElement>(named && enabled !== null);

  return (
    <section ref={box} className="settings-section" aria-labelledby="settings-farlink">
      <h2 id="settings-farlink">Farlink</h2>
      <p className="settings-description">
        Remote control from the website: while this PC is signed in on the Account page, the website shows this server's status, players and
        console, and can start, stop and restart it, send console commands and read and change its files.
      </p>
      <label className="check">
        <input
          type="checkbox"
          checked={enabled ?? false}
          disabled={enabled === null}
          aria-disabled={save.busy || undefined}
          onChange={(e) => !save.busy && void save.run(e.target.checked)}
        />
        <span>Allow remote control of this server from the website</span>
      </label>
      {readError !== null && <p className="settings-note text-danger">Couldn't read whether Farlink is on: {readError}</p>}
      {save.error !== null && <p className="settings-note text-danger">{save.error}</p>}
    </section>
  );
}
