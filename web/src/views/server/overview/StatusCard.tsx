// The Overview's "Status" card: the server's identity and state, its uptime, port (copied as an
// address, or changed), version (set by hand when it cannot be detected) and server type.
import { Check, Clock, Copy, Hash, Pencil, Server, X } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { Link } from 'react-router';
import { getCustomDomain, getPublicIp } from '../../../ipc';
import { portEditorWanted } from '../../../shell/state/portEditor';
import { serverDisplayName, serverRunning } from '../../../shell/state/stores';
import { failureAs } from '../../../platform/log';
import { BusyButton, useFocusHandOff } from '../../../ui/BusyButton';
import { Panel } from '../../../ui/Panel';
import { PlatformIcon } from '../../../ui/PlatformIcon';
import { Skeleton } from '../../../ui/Skeleton';
import { useStore } from '../../../ui/store';
import { useAction } from '../../../ui/useAction';
import { uptimeText } from '../format';
import { changePort, parsePort, PORT_ERROR } from './portChange';
import { usePortMessage } from './usePortMessage';
import { Row } from './StatusRow';
import { VersionRow } from './VersionRow';
import type { ServerOverview } from './useServerOverview';
import { useUptime } from './useUptime';
import { announce } from '../../../ui/announce';

export const BOOT_HINT_MS = 30_000;
export const BOOT_HINT = 'Modded servers can take a few minutes to start.';
const TIMER_MS = 2000;
const COPIED_MS = 1500;

/** Milliseconds since a flag was last seen set, ticking every 2 s; null while it is clear. */
function useElapsedWhile(on: boolean): number | null {
  const [since, setSince] = useState<number | null>(null);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!on) {
      setSince(null);
      return;
    }
    const start = Date.now();
    setSince(start);
    setNow(start);
    const timer = setInterval(() => setNow(Date.now()), TIMER_MS);
    return () => clearInterval(timer);
  }, [on]);
  return since === null ? null : Math.max(0, now - since);
}

function statusPill(running: boolean, booting: boolean): { text: string; look: string } {
  if (booting) return { text: 'BOOTING UP', look: 'busy' };
  return running ? { text: 'RUNNING', look: 'online' } : { text: 'STOPPED', look: 'offline' };
}

/** The port, with buttons that copy it as an address or change it. */
function PortRow({ folder, port, setPort }: { folder: string; port: string | null; setPort: (port: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [input, setInput] = useState('');
  const [info, setInfo] = usePortMessage();
  const [copied, setCopied] = useState(false);
  // The editor gives its place, and the focus, back to the Change port button.
  const changeButton = useRef<HTMLButtonElement>(null);
  const handOff = useFocusHandOff();
  // The editor closes, and a request of the start error's offer (below) with it.
  const close = () => {
    setEditing(false);
    if (portEditorWanted.get() === folder) portEditorWanted.set(null);
  };
  const save = useAction(async (oldPort: number | null, newPort: number) => {
    const answer = await changePort({ folder, oldPort, newPort, running: serverRunning.get() });
    setPort(String(newPort));
    setInfo(answer);
    close();
  });

  // The start error's offer opens this editor, holding the current port. The request stays in the
  // store until the editor closes: a card drawn again meanwhile (its skeleton, a view rebuilt, a
  // port read late) opens it again rather than lose the press.
  const asked = useStore(portEditorWanted) === folder && port !== null;
  useEffect(() => {
    if (!asked) return;
    setInput(port);
    setEditing(true);
  }, [asked, port]);

  // The "copied" check mark goes away on its own.
  useEffect(() => {
    if (!copied) return;
    const t = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(t);
  }, [copied]);

  const copyAddress = async () => {
    if (port === null) return;
    const domain = await getCustomDomain(folder).catch(failureAs(null, 'reading the custom domain'));
    const host = domain || (await getPublicIp().catch(failureAs(null, 'looking up the public IP')));
    if (!host) {
      announce('No address to copy: no custom domain is set and the public IP could not be looked up.');
      return;
    }
    try {
      await navigator.clipboard.writeText(`${host}:${port}`);
      setCopied(true);
      announce(`Address copied: ${host}:${port}.`);
    } catch (e) {
      announce(`The address could not be copied: ${String(e)}`);
    }
  };

  const submit = () => {
    if (save.busy) return;
    handOff(() => changeButton.current);
    save.setError(null);
    const next = parsePort(input);
    if (next === null) {
      save.setError(PORT_ERROR);
      return;
    }
    const old = port !== null ? parsePort(port) : null;
    if (old === next) {
      close();
      return;
    }
    void save.run(old, next);
  };

  const cancel = () => {
    if (save.busy) return;
    handOff(() => changeButton.current);
    close();
    save.setError(null);
  };

  return (
    <>
      <Row icon={<Hash size={14} aria-hidden="true" />} label="Port">
        {editing ? (
          <span className="inline-editor">
            <input
              className="input port-input"
              aria-label="Port"
              inputMode="numeric"
              value={input}
              readOnly={save.busy}
              aria-disabled={save.busy || undefined}
              autoFocus
              onChange={(e) => setInput(e.target.value.replace(/\D/g, ''))}
              onKeyDown={(e) => {
                if (e.key === 'Enter') submit();
                if (e.key === 'Escape') cancel();
              }}
            />
            <BusyButton className="icon-button small" aria-label="Save" busy={save.busy} onClick={submit}>
              <Check size={14} aria-hidden="true" />
            </BusyButton>
            <BusyButton className="icon-button small" aria-label="Cancel" busy={save.busy} onClick={cancel}>
              <X size={14} aria-hidden="true" />
            </BusyButton>
          </span>
        ) : (
          <span className="inline-editor">
            <span className="mono">{port ?? '-'}</span>
            {port !== null && (
              <>
                <button
                  type="button"
                  className="icon-button small"
                  aria-label="Copy address"
                  title="Copy address"
                  onClick={() => void copyAddress()}
                >
                  {copied ? <Check size={14} aria-hidden="true" /> : <Copy size={14} aria-hidden="true" />}
                </button>
                <button
                  ref={changeButton}
                  type="button"
                  className="icon-button small"
                  aria-label="Change port"
                  title="Change port"
                  onClick={() => {
                    setInput(port);
                    save.setError(null);
                    setEditing(true);
                  }}
                >
                  <Pencil size={14} aria-hidden="true" />
                </button>
              </>
            )}
          </span>
        )}
      </Row>
      {save.error !== null ? (
        <p className="status-small text-danger" role="alert">
          {save.error}
        </p>
      ) : (
        info !== null && <p className="status-small dim">{info.text}</p>
      )}
      {save.error === null && info?.clash && <p className="status-small port-clash">{info.clash}</p>}
    </>
  );
}

export function StatusCard(props: { folder: string; overview: ServerOverview; running: boolean; booting: boolean }) {
  const { folder, overview, running, booting } = props;
  const { info, port, loading } = overview;
  const uptime = useUptime(folder, running);
  const bootFor = useElapsedWhile(booting);
  const platform = info?.platform ?? null;
  const version = info?.version ?? null;
  const pill = statusPill(running, booting);

  return (
    <Panel title="Status" className="status-card">
      {loading ? (
        <Skeleton lines={5} />
      ) : (
        <>
          <div className="status-identity">
            <span className="status-icon">
              <PlatformIcon platform={platform ?? ''} size={22} />
            </span>
            <div className="status-name">
              <strong title={serverDisplayName(folder)}>{serverDisplayName(folder)}</strong>
              <span className="dim">
                {platform ?? 'Unknown'}
                {version ? ` ${version}` : ''}
              </span>
            </div>
            <span className={`status-pill ${pill.look}`} role="status">
              {pill.text}
            </span>
          </div>
          <div className="status-rows">
            <Row icon={<Clock size={14} aria-hidden="true" />} label="Uptime">
              <span data-testid="uptime">{uptime !== null ? uptimeText(uptime) : '-'}</span>
            </Row>
            <PortRow folder={folder} port={port} setPort={overview.setPort} />
            <VersionRow folder={folder} version={version} onChanged={overview.setInfo} />
            <Row icon={<Server size={14} aria-hidden="true" />} label="Server Type">
              {platform ?? '-'}
            </Row>
          </div>
          {running && port !== null && !overview.forwarding && (
            <p className="status-note">
              Friends can't connect yet — <Link to="/networking">set up Port Forwarding</Link>.
            </p>
          )}
          {booting && bootFor !== null && bootFor > BOOT_HINT_MS && <p className="status-note">{BOOT_HINT}</p>}
        </>
      )}
    </Panel>
  );
}
