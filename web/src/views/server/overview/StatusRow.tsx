// One labelled row of the Overview's "Status" card.
import type { ReactNode } from 'react';

export function Row({ icon, label, children }: { icon: ReactNode; label: string; children: ReactNode }) {
  return (
    <div className="status-row">
      <span className="status-row-label">
        {icon} {label}
      </span>
      <span className="status-row-value">{children}</span>
    </div>
  );
}
