// An admin's (or an invitation's) permissions, a box each.
import type { AdminPermissions } from '../../../ipc';
import { permissionLabels, type Flag } from './roles';

export function PermissionBoxes({
  flags,
  busy,
  onChange,
  name,
}: {
  flags: AdminPermissions;
  /** A change is under way: the boxes keep the focus but take no other change meanwhile. */
  busy: boolean;
  onChange: (flag: Flag, on: boolean) => void;
  name: string;
}) {
  return (
    <div className="admins-flags">
      {permissionLabels.map((p) => (
        <label key={p.flag} className="check">
          <input
            type="checkbox"
            aria-label={`${p.label} (${name})`}
            checked={flags[p.flag]}
            aria-disabled={busy || undefined}
            onChange={(e) => !busy && onChange(p.flag, e.target.checked)}
          />
          {p.label}
        </label>
      ))}
    </div>
  );
}
