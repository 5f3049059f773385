import type { ReactNode } from 'react';
import { APP_VERSION } from './product';
import './pageHeader.css';

export function PageHeader({ title, extra }: { title: ReactNode; extra?: ReactNode }) {
  return (
    <div className="page-header">
      {/* Focusable by script: the focus goes to it after a dialog that opened this view. */}
      <h1 tabIndex={-1}>{title}</h1>
      <div className="page-header-extra">
        {extra}
        <span className="version">v{APP_VERSION}</span>
      </div>
    </div>
  );
}
