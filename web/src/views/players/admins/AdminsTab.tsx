import { useCallback, useEffect, useRef, useState } from 'react';
import {
  inviteServerAdmin,
  listServerAdmins,
  revokeServerAdmin,
  updateServerAdminPermissions,
  type AdminPermissions,
  type ServerAdmin,
} from '../../../ipc';
import { Card } from '../../../ui/Card';
import { InfoTip } from '../../../ui/InfoTip';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { announce } from '../../../ui/announce';
import { selectedServer } from '../../../shell/state/stores';
import { serverNameOf } from '../invites/invites';
import { adminName, grantsText, noPermissions, permissionsOf, roles, type Flag } from './roles';
import { BusyButton, useFocusAfter } from '../../../ui/BusyButton';
import { PermissionBoxes } from './PermissionBoxes';
import './admins.css';
import { ActionForm } from '../../../ui/ActionForm';

function AdminRow({
  admin,
  folder,
  selected,
  onSelect,
  onFlags,
  onRevoked,
}: {
  admin: ServerAdmin;
  folder: string;
  selected: boolean;
  onSelect: (on: boolean) => void;
  onFlags: (flags: AdminPermissions) => void;
  onRevoked: () => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const name = adminName(admin);

  const change = async (flag: Flag, on: boolean) => {
    setBusy(true);
    setError(null);
    const before = permissionsOf(admin);
    const after = { ...before, [flag]: on };
    onFlags(after);
    try {
      await updateServerAdminPermissions(folder, admin.admin_user_id, after);
    } catch (e) {
      // The box shows what the account service holds, not what was asked for.
      onFlags(before);
      setError(String(e));
    } finally {
      setBusy(false);
    }
  };

  const revoke = async () => {
    if (!window.confirm(`Revoke ${admin.profiles?.email ?? 'this admin'}'s access?`)) return;
    setBusy(true);
    setError(null);
    try {
      await revokeServerAdmin(folder, admin.admin_user_id);
      await onRevoked();
    } catch (e) {
      setError(String(e));
      setBusy(false);
    }
  };

  return (
    <div className="nested-box admins-row" aria-label={`Admin ${name}`}>
      <div className="admins-row-head">
        <label className="check">
          <input type="checkbox" aria-label={`Select ${name}`} checked={selected} onChange={(e) => onSelect(e.target.checked)} />
          <strong>{name}</strong>
        </label>
        <BusyButton className="button small danger" busy={busy} onClick={() => void revoke()}>
          Revoke
        </BusyButton>
      </div>
      <PermissionBoxes flags={admin} busy={busy} name={name} onChange={(f, on) => void change(f, on)} />
      {error && <p className="text-danger error-text">{error}</p>}
    </div>
  );
}

function AdminManager({ folder }: { folder: string }) {
  const [admins, setAdmins] = useState<ServerAdmin[]>([]);
  const [loading, setLoading] = useState(true);
  const [listError, setListError] = useState<string | null>(null);
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [roleError, setRoleError] = useState<string | null>(null);
  const [email, setEmail] = useState('');
  const [invitation, setInvitation] = useState<AdminPermissions>(noPermissions);
  const [inviting, setInviting] = useState(false);
  const [inviteError, setInviteError] = useState<string | null>(null);
  // Sent, the invitation leaves the email field empty and Invite Admin disabled: the focus goes to the field.
  const emailField = useRef<HTMLInputElement>(null);
  useFocusAfter(inviting, () => emailField.current);

  const load = useCallback(async () => {
    setListError(null);
    try {
      setAdmins(await listServerAdmins(folder));
    } catch (e) {
      setListError(String(e));
    } finally {
      setLoading(false);
    }
  }, [folder]);
  useEffect(() => {
    void load();
  }, [load]);

  const setFlags = (id: string, flags: AdminPermissions) =>
    setAdmins((list) => list.map((a) => (a.admin_user_id === id ? { ...a, ...flags } : a)));

  const applyRole = async (flags: AdminPermissions) => {
    setRoleError(null);
    const ids = [...selection];
    const before = new Map(admins.map((a) => [a.admin_user_id, permissionsOf(a)]));
    for (const id of ids) setFlags(id, flags);
    const outcomes = await Promise.allSettled(ids.map((id) => updateServerAdminPermissions(folder, id, flags)));
    outcomes.forEach((o, i) => {
      const old = before.get(ids[i]);
      if (o.status === 'rejected' && old) setFlags(ids[i], old);
    });
    const failed = outcomes.find((o) => o.status === 'rejected');
    if (failed) setRoleError(String(failed.reason));
  };

  const invite = async () => {
    setInviting(true);
    setInviteError(null);
    try {
      await inviteServerAdmin(folder, serverNameOf(folder), email.trim(), invitation);
      setEmail('');
      setInvitation(noPermissions);
      await load();
      announce(`${email.trim()} invited.`);
    } catch (e) {
      setInviteError(String(e));
      announce(String(e));
    } finally {
      setInviting(false);
    }
  };

  const active = admins.filter((a) => a.status === 'active');
  return (
    <Card title="Roles & Admins" label="Admin manager" className="bento-card">
      <p className="dim">
        Let other people moderate this server without giving them your account. They need their own free Kettleway account (Account page,
        then Log In). Invite them here by email.
      </p>
      {listError && <p className="text-danger error-text">{listError}</p>}
      {loading ? (
        <p className="dim">Loading...</p>
      ) : active.length === 0 ? (
        <p className="dim">No admins yet.</p>
      ) : (
        <>
          <div className="admins-roles">
            <span>{selection.size > 0 ? `${selection.size} selected, apply a role:` : "Tick a box below to set someone's role:"}</span>
            {roles.map((r) => (
              <span key={r.name} className="admins-role">
                <button type="button" className="button small" disabled={selection.size === 0} onClick={() => void applyRole(r.flags)}>
                  {r.name}
                </button>
                <InfoTip text={r.help} label={`About ${r.name}`} />
              </span>
            ))}
          </div>
          {roleError && <p className="text-danger error-text">{roleError}</p>}
          {active.map((a) => (
            <AdminRow
              key={a.id}
              admin={a}
              folder={folder}
              selected={selection.has(a.admin_user_id)}
              onSelect={(on) =>
                setSelection((s) => {
                  const next = new Set(s);
                  if (on) next.add(a.admin_user_id);
                  else next.delete(a.admin_user_id);
                  return next;
                })
              }
              onFlags={(flags) => setFlags(a.admin_user_id, flags)}
              onRevoked={load}
            />
          ))}
        </>
      )}
      {/* A form named by its heading: a form landmark, as a form may be (a form is never a group). */}
      <ActionForm className="admins-invite" aria-labelledby="admins-invite-title" onSubmit={() => email.trim() !== '' && void invite()}>
        <h3 id="admins-invite-title" className="admins-invite-title">
          Invite a new admin
        </h3>
        <input
          ref={emailField}
          className="input"
          type="email"
          aria-label="Admin email"
          placeholder="friend@example.com"
          style={{ width: 260 }}
          value={email}
          onChange={(e) => setEmail(e.target.value)}
        />
        <p className="dim admins-small admins-invite-caption">What they may do once they accept:</p>
        <PermissionBoxes
          flags={invitation}
          busy={inviting}
          name="invitation"
          onChange={(f, on) => setInvitation((p) => ({ ...p, [f]: on }))}
        />
        {inviteError && <p className="text-danger error-text">{inviteError}</p>}
        <div>
          <BusyButton type="submit" className="button primary btn-primary" busy={inviting} disabled={!email.trim()}>
            {inviting ? 'Inviting...' : 'Invite Admin'}
          </BusyButton>
        </div>
      </ActionForm>
    </Card>
  );
}

function GrantsCard({ folder }: { folder: string }) {
  const [admins, setAdmins] = useState<ServerAdmin[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    setLoading(true);
    setError(null);
    listServerAdmins(folder)
      .then(
        (list) => live && setAdmins(list),
        (e) => live && setError(String(e)),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [folder]);
  return (
    <Card title="Current grants" label="Current grants" className="bento-card">
      <p className="dim admins-small">What each admin above can do, and when it last changed.</p>
      {error && <p className="text-danger error-text">{error}</p>}
      {loading && <p className="dim">Loading...</p>}
      {!loading && admins.length === 0 && <p className="dim">No admins yet.</p>}
      {admins.map((a) => {
        const changed = a.updated_at ? `, last changed ${new Date(a.updated_at).toLocaleString()}` : '';
        return (
          <div key={a.id} className="nested-box admins-grant" aria-label={`Grant of ${adminName(a)}`}>
            <div className="admins-row-head">
              <strong>{adminName(a)}</strong>
              <span className="dim admins-small">
                {a.status === 'revoked' ? 'Revoked' : 'Active'}
                {changed}
              </span>
            </div>
            <p className="dim">{grantsText(a)}</p>
          </div>
        );
      })}
    </Card>
  );
}

export function AdminsTab() {
  const folder = useStore(selectedServer);
  if (!folder) return <NoServerPlaceholder />;
  return (
    <div className="admins-tab">
      <AdminManager key={`m:${folder}`} folder={folder} />
      <GrantsCard key={`g:${folder}`} folder={folder} />
    </div>
  );
}
