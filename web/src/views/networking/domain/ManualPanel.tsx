// The Custom Domain tab's "I'll do it myself" panel: the DNS records to make at one's own provider,
// and the domain to share with friends.
import { useAction } from '../../../ui/useAction';
import { CopyButton } from '../CopyButton';
import { EXAMPLE_NAME } from './DnsPanels';
import { HowTo } from './parts';
import type { CustomDomain } from './useCustomDomain';
import { BusyButton } from '../../../ui/BusyButton';

export function ManualPanel({ shared, publicIp, port }: { shared: CustomDomain['shared']; publicIp: string | null; port: number }) {
  const save = useAction(() => shared.save());
  const name = shared.input.trim() || EXAMPLE_NAME;
  const ip = publicIp ?? '(detecting your public IP...)';
  return (
    <div className="networking-panel">
      <p className="networking-line">Add these at your domain provider's DNS settings page:</p>
      <div className="networking-nested">
        <div className="networking-copy-row">
          <span className="networking-copy-label">A record</span>
          <code>
            {name} {'->'} {ip}
          </code>
          <CopyButton value={`${name} -> ${ip}`} />
        </div>
        <div className="networking-copy-row">
          <span className="networking-copy-label">SRV record</span>
          <code>
            _minecraft._tcp.{name} {'->'} 0 5 {port} {name}
          </code>
          <CopyButton value={`_minecraft._tcp.${name} -> 0 5 ${port} ${name}`} />
        </div>
      </div>
      <HowTo summary="What's the SRV record for?">
        <p>
          Lets people type just the domain, no port - without it they'd need{' '}
          <code>
            {name}:{port}
          </code>
          .
        </p>
      </HowTo>
      <div className="networking-row">
        <input
          className="input networking-wide"
          placeholder={EXAMPLE_NAME}
          aria-label="Your domain"
          value={shared.input}
          onChange={(e) => shared.setInput(e.target.value)}
        />
        <BusyButton className="button" busy={save.busy} onClick={() => void save.run()}>
          Save
        </BusyButton>
      </div>
      {shared.message && <p className="networking-line">{shared.message}</p>}
      {save.error && <p className="text-danger networking-line">{save.error}</p>}
      {shared.address && (
        <p className="networking-line">
          Currently sharing: <code>{shared.address}</code>
        </p>
      )}
    </div>
  );
}
