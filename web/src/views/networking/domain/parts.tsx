// Pieces the Custom Domain tab's panels share: a DNS service's controls and a folded how-to.
import { useRef, type ReactNode } from 'react';
import { BusyButton, useFocusAfter } from '../../../ui/BusyButton';
import { Renamed } from '../../../ui/Renamed';
import type { DnsService } from './useDnsService';
import { ActionForm } from '../../../ui/ActionForm';

// The main button, Disable, the status line, what to give friends (children) and the messages;
// inside a ServiceForm, with the service's fields (the main button is its submit button).
export function ServiceControls({
  service,
  ready,
  onSave,
  children,
}: {
  service: DnsService;
  ready: boolean;
  onSave: (on: boolean) => void;
  children?: ReactNode;
}) {
  const { enabled, last, busy, message, error } = service;
  const main = useRef<HTMLButtonElement>(null);
  // Disabled, the service loses its Disable button: the focus goes to the main one, in its place.
  useFocusAfter(busy, () => main.current);
  return (
    <>
      <div className="networking-row">
        <Renamed name={busy ? 'Saving...' : enabled ? 'Update Now' : 'Enable'} busy={busy} also={main}>
          <BusyButton type="submit" className="button primary" busy={busy} disabled={!ready}>
            {busy ? 'Saving...' : enabled ? 'Update Now' : 'Enable'}
          </BusyButton>
        </Renamed>
        {enabled && (
          <BusyButton className="button" busy={busy} onClick={() => onSave(false)}>
            Disable
          </BusyButton>
        )}
      </div>
      {enabled ? (
        <p className="dim networking-line">
          Enabled - checked every few minutes.
          {last ? ` Last updated ${new Date(last * 1000).toLocaleString()}.` : ''}
        </p>
      ) : (
        <p className="dim networking-line">Not enabled yet.</p>
      )}
      {enabled && children}
      {message && <p className="networking-line">{message}</p>}
      {error && <p className="text-danger networking-line">{error}</p>}
    </>
  );
}

export function HowTo({ summary = 'How do I get this?', children }: { summary?: string; children: ReactNode }) {
  return (
    <details className="networking-howto">
      <summary>{summary}</summary>
      {children}
    </details>
  );
}

/** A service's panel: Enter in one of its fields does what its main button (Enable, Update Now) does. */
export function ServiceForm({ ready, onSave, children }: { ready: boolean; onSave: (on: boolean) => void; children: ReactNode }) {
  return (
    <ActionForm className="networking-panel" onSubmit={() => ready && onSave(true)}>
      {children}
    </ActionForm>
  );
}
