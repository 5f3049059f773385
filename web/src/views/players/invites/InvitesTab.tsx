import { Copy } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  createInvite,
  dismissWhitelistRequest,
  getCustomDomain,
  getPublicIp,
  getServerProperties,
  listInvites,
  revokeInvite,
  sendServerCommand,
  verifyMinecraftUsername,
  type InviteInfo,
} from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { BusyButton, samePlace, useFocusHandOff } from '../../../ui/BusyButton';
import { Card } from '../../../ui/Card';
import { useStore } from '../../../ui/store';
import { announce } from '../../../ui/announce';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { DEFAULT_PORT, INVITES_REFRESH_MS, isOldInvite, isPlayerName, serverNameOf } from './invites';
import './invites.css';

type Check = 'checking' | boolean;
interface Busy {
  code: string;
  name: string;
}

/** The address friends are given: the custom domain as it is, else the public address and the port. */
async function inviteAddress(folder: string): Promise<string> {
  const domain = await getCustomDomain(folder).catch(failureAs(null, 'reading the custom domain'));
  if (domain) return domain;
  let host: string;
  try {
    host = await getPublicIp();
  } catch (e) {
    // An invite to "localhost" would reach nobody but this PC.
    throw `Couldn't find this PC's public address, so no invite was made: ${String(e)}`;
  }
  const entries = await getServerProperties(folder).catch(failureAs([], 'reading server.properties'));
  const port = entries.find((e) => e.key === 'server-port')?.value ?? DEFAULT_PORT;
  return `${host}:${port}`;
}

function useInvites(folder: string | null) {
  const [invites, setInvites] = useState<InviteInfo[]>([]);
  useEffect(() => {
    setInvites([]);
    if (!folder) return;
    let live = true;
    listInvites().then(
      (list) => live && setInvites(list),
      (e) => {
        logFailure('listing invites')(e);
        if (live) setInvites([]);
      },
    );
    const timer = setInterval(() => {
      listInvites().then((list) => live && setInvites(list), logFailure('listing invites'));
    }, INVITES_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [folder]);
  return [invites, setInvites] as const;
}

/** Each requesting name is checked against Mojang once; a check that fails counts as a real account. */
function useNameChecks(invites: InviteInfo[]) {
  const [checks, setChecks] = useState<Record<string, Check>>({});
  useEffect(() => {
    const names = new Set(invites.flatMap((i) => i.pending_requests));
    const fresh = [...names].filter((n) => !(n in checks));
    if (fresh.length === 0) return;
    setChecks((c) => ({ ...c, ...Object.fromEntries(fresh.map((n) => [n, 'checking' as Check])) }));
    for (const name of fresh)
      verifyMinecraftUsername(name)
        .catch(failureAs(true, 'checking a player name'))
        .then((real) => setChecks((c) => ({ ...c, [name]: real })));
  }, [invites, checks]);
  return checks;
}

export function InvitesTab() {
  const folder = useStore(selectedServer);
  const running = useStore(serverRunning);
  const [invites, setInvites] = useInvites(folder);
  const checks = useNameChecks(invites);
  const [error, setError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const [busy, setBusy] = useState<Busy | null>(null);
  // A revoked invite's box and a settled request's row go: the focus goes to the same control of
  // the one in its place, else to Create Invite.
  const tab = useRef<HTMLDivElement>(null);
  const createButton = useRef<HTMLButtonElement>(null);
  const handOff = useFocusHandOff();
  const handOffAmong = (selector: string) => handOff(samePlace(tab.current, selector, () => createButton.current));

  const create = async () => {
    if (!folder) return;
    setCreating(true);
    setError(null);
    try {
      const address = await inviteAddress(folder);
      const invite = await createInvite(serverNameOf(folder), address);
      setInvites((list) => [invite, ...list]);
      announce(`Invite created: ${invite.url}`);
    } catch (e) {
      setError(String(e));
      announce(String(e));
    } finally {
      setCreating(false);
    }
  };

  const revoke = (code: string) =>
    revokeInvite(code).then(
      () => setInvites((list) => list.filter((i) => i.code !== code)),
      (e) => setError(String(e)),
    );

  const dropRequest = (code: string, name: string) =>
    setInvites((list) => list.map((i) => (i.code === code ? { ...i, pending_requests: i.pending_requests.filter((n) => n !== name) } : i)));

  const settle = async (invite: InviteInfo, name: string, approve: boolean) => {
    setBusy({ code: invite.code, name });
    setError(null);
    try {
      if (approve) {
        if (!folder) return;
        // The player goes on the whitelist of the server the invite was made for, and only a name
        // the game allows goes into the console command.
        if (serverNameOf(folder) !== invite.server_name)
          throw `This invite is for "${invite.server_name}". Select that server to approve its requests.`;
        if (!isPlayerName(name)) throw `"${name}" isn't a valid Minecraft player name.`;
        await sendServerCommand(folder, `whitelist add ${name}`);
      }
      await dismissWhitelistRequest(invite.code, name);
      dropRequest(invite.code, name);
    } catch (e) {
      setError(String(e));
    } finally {
      setBusy(null);
    }
  };

  const approveTip = (check: Check | undefined) => {
    if (!running) return 'Start the server to whitelist this player.';
    if (check === false) return "This isn't a real Mojang account - approving would whitelist a name nobody can log in as.";
    if (check === 'checking') return 'Checking against Mojang...';
    return undefined;
  };

  const now = Date.now();
  return (
    <div ref={tab} className="invites-tab">
      <p>Share invite links with friends. They'll see your server address and can request whitelist access.</p>
      {!folder ? (
        <p className="dim">Select a server folder first.</p>
      ) : (
        <>
          <div>
            <BusyButton ref={createButton} className="button primary" busy={creating} onClick={() => void create()}>
              {creating ? 'Creating...' : 'Create Invite'}
            </BusyButton>
          </div>
          {error && <p className="text-danger error-text">{error}</p>}
          {invites.length === 0 ? (
            <p className="dim">No invites yet. Create one to share your server with friends.</p>
          ) : (
            <Card title="Invite links" label="Invites">
              {invites.map((invite) => (
                <div key={invite.code} className="invite-box nested-box">
                  <div className="invite-row">
                    <div className="invite-main">
                      <div className="invite-link">
                        <span className="mono break-anywhere">{invite.url}</span>
                        <button
                          type="button"
                          className="button small"
                          onClick={() => void navigator.clipboard?.writeText(invite.url).catch(logFailure('copying an invite link'))}
                        >
                          <Copy size={12} aria-hidden="true" /> Copy
                        </button>
                      </div>
                      <p className="dim invite-where">
                        {invite.server_name} at {invite.address}
                        {isOldInvite(invite.created_at, now) && (
                          <span className="invite-old"> The server address may have changed since this invite was created.</span>
                        )}
                      </p>
                    </div>
                    <button
                      type="button"
                      className="button danger invite-revoke"
                      onClick={() => {
                        handOffAmong('.invite-revoke');
                        void revoke(invite.code);
                      }}
                    >
                      Revoke
                    </button>
                  </div>
                  {invite.pending_requests.length > 0 && (
                    <div className="invite-requests">
                      <p className="dim invite-requests-title">Whitelist requests</p>
                      {invite.pending_requests.map((name) => {
                        const check = checks[name];
                        const isBusy = busy?.code === invite.code && busy.name === name;
                        return (
                          <div key={name} className="invite-request" aria-label={`Request from ${name}`}>
                            <span>
                              {name}
                              {check === false && <span className="text-danger"> ⚠ not a Mojang account</span>}
                              {check === 'checking' && <span className="dim"> checking...</span>}
                            </span>
                            <span className="invite-request-actions">
                              <BusyButton
                                className="button small invite-approve"
                                title={approveTip(check)}
                                busy={isBusy}
                                disabled={!running || check !== true}
                                onClick={() => {
                                  handOffAmong('.invite-approve:not(:disabled), .invite-deny');
                                  void settle(invite, name, true);
                                }}
                              >
                                Approve
                              </BusyButton>
                              <BusyButton
                                className="button small danger invite-deny"
                                busy={isBusy}
                                onClick={() => {
                                  handOffAmong('.invite-deny');
                                  void settle(invite, name, false);
                                }}
                              >
                                Deny
                              </BusyButton>
                            </span>
                          </div>
                        );
                      })}
                    </div>
                  )}
                </div>
              ))}
            </Card>
          )}
        </>
      )}
    </div>
  );
}
