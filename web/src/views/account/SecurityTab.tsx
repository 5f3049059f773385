import { useEffect, useState } from 'react';
import { getApiKey, getRconStatus, regenerateRconPassword, type RconStatus } from '../../ipc';
import { Card } from '../../ui/Card';
import { InfoTip } from '../../ui/InfoTip';
import { NoServerPlaceholder } from '../../ui/NoServerPlaceholder';
import { useStore } from '../../ui/store';
import { announce } from '../../ui/announce';
import { selectedServer } from '../../shell/state/stores';
import { BusyButton } from '../../ui/BusyButton';
import { keyringUnreachable } from '../../shell/notices/keyringNotice';
import { KEYRING_NEXT_STEP } from '../settings/public';
import { noteRconReset } from '../../shell/state/rconReset';

const HANDLED = 'Nothing to do here - this is handled automatically.';

const PASSWORD_TIP =
  "Your password is hashed with bcrypt by the website's sign-in service before it is stored. Kettleway never sees or saves it in plain text, and every connection to Kettleway's website uses HTTPS.";
const KEYS_TIP =
  "API keys, your login token, and this server's console password are kept in the desktop's own secure credential store (the keyring), not in a plain text file - the same place the desktop keeps saved Wi-Fi passwords.";
const CONSOLE_TIP =
  "Kettleway sends server commands over RCON, a small locked-down connection built into Minecraft for this exact purpose (technical name: Remote CONsole). It's never opened up to the internet - only this PC and programs on your own home network can reach it, same as anything else you haven't forwarded on your router.";
const RESET_TIP =
  'Generates a brand new password for the console connection above and forgets the old one. Only useful if you think someone else got hold of it - most people never need this. Takes effect the next time the server starts.';

function Heading({ text, tip }: { text: string; tip: string }) {
  return (
    <h2 className="account-heading">
      {text} <InfoTip text={tip} />
    </h2>
  );
}

function ConsoleCard({ folder }: { folder: string }) {
  const [status, setStatus] = useState<RconStatus | null>(null);
  const [busy, setBusy] = useState(false);
  const [note, setNote] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    getRconStatus(folder).then(
      (s) => live && setStatus(s),
      (e) => live && setError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [folder]);

  const reset = async () => {
    setNote(null);
    setError(null);
    setBusy(true);
    try {
      await regenerateRconPassword(folder);
      noteRconReset(folder);
      const saved = 'New RCON password saved. Restart the server for it to take effect.';
      setNote(saved);
      announce(saved);
      setStatus(await getRconStatus(folder));
    } catch (e) {
      setError(String(e));
      announce(String(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <>
      {status && <p className="dim">{status.configured ? 'Set up and working.' : 'Will be set up next time the server starts.'}</p>}
      <div className="account-row">
        <BusyButton className="button" busy={busy} disabled={!status?.configured} onClick={() => void reset()}>
          {busy ? 'Rotating...' : 'Reset Console Password'}
        </BusyButton>
        <InfoTip text={RESET_TIP} />
      </div>
      {note && <p className="dim">{note}</p>}
      {error && <p className="text-danger error-text">{error}</p>}
    </>
  );
}

/**
 * Where the keys are kept, once the keyring has answered a read; while it is out of reach (a start
 * went on without it, or the read failed), that it is and what to do.
 */
function KeysCard() {
  const told = useStore(keyringUnreachable);
  // The keyring's answer to a read of a key: null while asked, '' when it answered, else its error.
  const [answer, setAnswer] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getApiKey().then(
      () => live && setAnswer(''),
      (e) => live && setAnswer(String(e)),
    );
    return () => {
      live = false;
    };
  }, [told]);
  const unreachable = told ?? (answer ? answer : null);
  if (unreachable === null && answer === null) return null;
  if (unreachable === null)
    return (
      <Card
        title={<Heading text="Keys are stored safely on this PC" tip={KEYS_TIP} />}
        label="Keys are stored safely on this PC"
        className="account-card"
      >
        <p className="dim">{HANDLED}</p>
      </Card>
    );
  const title = 'The keyring could not be reached';
  return (
    <Card title={<Heading text={title} tip={KEYS_TIP} />} label={title} className="account-card">
      <p className="text-danger">
        {`Your desktop's keyring, where Kettleway keeps API keys, your login token and the servers' console passwords, could not be reached: ${unreachable}. Until it is, a server started keeps its console password in its own settings file. ${KEYRING_NEXT_STEP}`}
      </p>
    </Card>
  );
}

export function SecurityTab() {
  const folder = useStore(selectedServer);
  return (
    <div className="account-tab">
      <Card title={<Heading text="Your password is safe" tip={PASSWORD_TIP} />} label="Your password is safe" className="account-card">
        <p className="dim">{HANDLED}</p>
      </Card>
      <KeysCard />
      <Card title={<Heading text="Console access" tip={CONSOLE_TIP} />} label="Console access" className="account-card">
        {folder ? <ConsoleCard key={folder} folder={folder} /> : <NoServerPlaceholder />}
      </Card>
    </div>
  );
}
