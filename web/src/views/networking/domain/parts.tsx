// Pieces the Custom Domain tab's panels share: a DNS service's controls and a folded how-to.
import type { ReactNode } from 'react';
import type { DnsService } from './useDnsService';

// The main button, Disable, the status line, what to give friends (children) and the messages.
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
  return (
    <>
      <div className="networking-row">
        <button type="button" className="button primary" disabled={busy || !ready} onClick={() => onSave(true)}>
          {busy ? 'Saving...' : enabled ? 'Update Now' : 'Enable'}
        </button>
        {enabled && (
          <button type="button" className="button" disabled={busy} onClick={() => onSave(false)}>
            Disable
          </button>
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
