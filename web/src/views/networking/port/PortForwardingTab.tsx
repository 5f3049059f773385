// The Networking page's Port Forwarding tab: a local port check with the public address, and for
// the selected server UPnP forwarding on the router with a matching firewall rule. Each card is its
// own component; what they read from the core comes from one data hook.
import { selectedServer } from '../../../shell/state/stores';
import { useStore } from '../../../ui/store';
import { PortCheckCard } from './PortCheckCard';
import { UpnpCard } from './UpnpCard';
import { usePortForwarding } from './usePortForwarding';
import '../../../ui/card.css';
import '../networking.css';

export function PortForwardingTab() {
  const folder = useStore(selectedServer);
  const net = usePortForwarding(folder);
  return (
    <div className="networking">
      <PortCheckCard isWindows={net.isWindows} elevated={net.elevated} serverPort={net.serverPort} />
      <UpnpCard folder={folder} net={net} />
    </div>
  );
}
