// The forwarding card's "Advanced" part: finding the router first, and the protocol and the
// description of the mapping.
import type { UpnpGateway } from '../../../ipc';
import type { UpnpFields } from './usePortForwarding';
import { BusyButton } from '../../../ui/BusyButton';

export interface UpnpAdvancedProps {
  gateway: UpnpGateway | null;
  discovering: boolean;
  onDiscover: () => void;
  fields: UpnpFields;
  onEdit: (change: Partial<UpnpFields>) => void;
}

export function UpnpAdvanced({ gateway, discovering, onDiscover, fields, onEdit }: UpnpAdvancedProps) {
  return (
    <div className="networking-advanced" role="group" aria-label="Advanced">
      {gateway === null ? (
        <p className="dim networking-line">Optional - confirms your router supports automatic forwarding before you enable it.</p>
      ) : (
        <p className="networking-line">Found a UPnP-capable router (local IP {gateway.local_ip}).</p>
      )}
      <div className="networking-row">
        <BusyButton className="button" busy={discovering} onClick={onDiscover}>
          {discovering ? 'Searching...' : 'Discover Router'}
        </BusyButton>
      </div>
      <div className="networking-row">
        <label htmlFor="pf-protocol">Protocol:</label>
        <select
          id="pf-protocol"
          className="input networking-protocol"
          value={fields.protocol}
          onChange={(e) => onEdit({ protocol: e.target.value })}
        >
          <option value="BOTH">Both (Recommended)</option>
          <option value="TCP">TCP</option>
          <option value="UDP">UDP</option>
        </select>
      </div>
      <div className="networking-row">
        <label htmlFor="pf-description">Description:</label>
        <input
          id="pf-description"
          className="input networking-description"
          value={fields.description}
          onChange={(e) => onEdit({ description: e.target.value })}
        />
      </div>
    </div>
  );
}
