// Settings → Advanced: the local automation API's port and key, and a new key on demand. A key
// store that can't be read or written (a locked or unreachable keyring) says so in its own words,
// as an error with what to do next: a failed read is no "no key".
import { Eye, EyeOff } from 'lucide-react';
import { useEffect, useState } from 'react';
import { getLocalApiKey, getLocalApiPort, regenerateLocalApiKey } from '../../ipc';
import { announce } from '../../ui/announce';
import { BusyButton } from '../../ui/BusyButton';
import { useInSight } from '../../ui/useInSight';
import { withKeyringNextStep } from './keyring';

export function LocalApiSection() {
  const [key, setKey] = useState<string | null>(null);
  const [port, setPort] = useState<number | null>(null);
  const [portError, setPortError] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [busy, setBusy] = useState(false);
  const [readError, setReadError] = useState<string | null>(null);
  const [makeError, setMakeError] = useState<string | null>(null);
  // A failed "Generate Key" is said beside the button, in sight.
  const makeErrorRef = useInSight<HTMLSpanElement>(makeError);

  useEffect(() => {
    let live = true;
    getLocalApiKey().then(
      (k) => live && setKey(k),
      (e: unknown) => live && setReadError(withKeyringNextStep(String(e))),
    );
    getLocalApiPort().then(
      (p) => live && setPort(p),
      (e: unknown) => live && setPortError(String(e)),
    );
    return () => {
      live = false;
    };
  }, []);

  const regenerate = async () => {
    setBusy(true);
    setMakeError(null);
    try {
      setKey(await regenerateLocalApiKey());
      setReadError(null);
      setShown(true);
      announce('New key generated and shown.');
    } catch (e) {
      setMakeError(withKeyringNextStep(String(e)));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="settings-section" aria-labelledby="settings-local-api">
      <h2 id="settings-local-api">Local Automation API</h2>
      <p className="settings-description">A local-only API (127.0.0.1) for scripting automations against the currently selected server.</p>
      <p className="settings-note">
        Port: <code>{port ?? '-'}</code>
      </p>
      {portError && (
        <p className="settings-note settings-error" role="alert">
          {portError}
        </p>
      )}
      {key ? (
        <p className="settings-note settings-api-key">
          API key: <code>{shown ? key : '*'.repeat(key.length)}</code>
          <button
            type="button"
            className="icon-button"
            title={shown ? 'Hide' : 'Show'}
            aria-label={shown ? 'Hide' : 'Show'}
            onClick={() => setShown((s) => !s)}
          >
            {shown ? <EyeOff size={15} aria-hidden="true" /> : <Eye size={15} aria-hidden="true" />}
          </button>
        </p>
      ) : readError !== null ? (
        <p className="settings-note settings-error" role="alert">
          {readError}
        </p>
      ) : (
        <p className="settings-note settings-dim">No key generated yet.</p>
      )}
      <div className="settings-row">
        <BusyButton className="button" busy={busy} onClick={() => void regenerate()}>
          {key ? 'Regenerate Key' : 'Generate Key'}
        </BusyButton>
        {makeError !== null && (
          <span ref={makeErrorRef} className="settings-error settings-key-error" role="alert">
            {makeError}
          </span>
        )}
      </div>
      <p className="settings-note settings-dim">
        Regenerating immediately invalidates the old key. Endpoints: <code>GET /status</code>, <code>POST /start</code>,{' '}
        <code>POST /stop</code>, <code>POST /restart</code>, <code>POST /command</code> (body: <code>{'{"command": "..."}'}</code>) - send{' '}
        <code>Authorization: Bearer &lt;key&gt;</code> on every request.
      </p>
    </section>
  );
}
