// The Custom Domain tab's last card: tunnel services for those who cannot open a port at all, and
// the address one gives, shared with friends.
import { useState } from 'react';
import { InfoTip } from '../../../ui/InfoTip';
import { useAction } from '../../../ui/useAction';
import { ExternalLink } from '../ExternalLink';
import type { CustomDomain } from './useCustomDomain';
import { BusyButton } from '../../../ui/BusyButton';
import { ActionForm } from '../../../ui/ActionForm';

export function TunnelsCard({ shared }: { shared: CustomDomain['shared'] }) {
  const [address, setAddress] = useState('');
  const use = useAction((text: string) => shared.save(text));
  return (
    <>
      <h2 className="networking-heading">
        Can't connect at all?{' '}
        <InfoTip text="A tunnel service runs a small program on this PC that opens an outbound connection to their servers instead of needing router/port-forwarding setup. None of these are run by or affiliated with Kettleway - independent services, pick whichever you trust. If one lags or goes down, that's their infrastructure, not Kettleway's." />
      </h2>
      <section className="view-card" aria-label="Tunnel services">
        <ul className="networking-tunnels">
          <li>
            <ExternalLink href="https://playit.gg">
              <strong>playit.gg</strong>
            </ExternalLink>{' '}
            - built for game servers, needs their dashboard once to set up.
          </li>
          <li>
            <ExternalLink href="https://ngrok.com">
              <strong>ngrok</strong>
            </ExternalLink>{' '}
            - reliable, but free tier (~1GB/month) runs out within a session or two.
          </li>
          <li>
            <ExternalLink href="https://github.com/ekzhang/bore">
              <strong>bore</strong>
            </ExternalLink>{' '}
            - zero setup, no account, but best-effort only.
          </li>
        </ul>
        <ActionForm className="networking-row" onSubmit={() => address.trim() !== '' && void use.run(address)}>
          <input
            className="input networking-wide"
            placeholder="Paste the address it gives you"
            aria-label="Tunnel address"
            value={address}
            onChange={(e) => setAddress(e.target.value)}
          />
          <BusyButton type="submit" className="button" busy={use.busy} disabled={address.trim() === ''}>
            Use This Address
          </BusyButton>
        </ActionForm>
        {use.error && <p className="text-danger networking-line">{use.error}</p>}
      </section>
    </>
  );
}
