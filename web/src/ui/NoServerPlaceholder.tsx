import { TriangleAlert } from 'lucide-react';
import './placeholders.css';

/** Shown by the views that need a selected server while none is. */
export function NoServerPlaceholder() {
  return (
    <div className="no-server">
      <div className="no-server-skeleton" aria-hidden="true" />
      <div className="no-server-skeleton" aria-hidden="true" />
      <p className="no-server-warning" role="status">
        <TriangleAlert size={16} aria-hidden="true" />
        No server selected. Choose one on the Overview page first.
      </p>
    </div>
  );
}
