import type { ReactNode } from 'react';
import { APP_VERSION } from './product';
import './pageHeader.css';

export function PageHeader({ title, extra }: { title: ReactNode; extra?: ReactNode }) {
  return (
    <div className="page-header">
      <h1>{title}</h1>
      <div className="page-header-extra">
        {extra}
        <span className="version">v{APP_VERSION}</span>
      </div>
    </div>
  );
}
