import type { ReactNode } from 'react';
import './panel.css';

export interface PanelProps {
  title: ReactNode;
  /** Shown before the title. */
  icon?: ReactNode;
  /** The right end of the header row: a value, a switch, a button. */
  aside?: ReactNode;
  /** The section's accessible name; the title when it is a text. */
  label?: string;
  /** Classes beside "panel", for the card's own layout. */
  className?: string;
  children?: ReactNode;
}

/** A card of the dashboards: a surface with a header row of an icon, a title and an aside. */
export function Panel({ title, icon, aside, label, className, children }: PanelProps) {
  return (
    <section className={className ? `panel ${className}` : 'panel'} aria-label={label ?? (typeof title === 'string' ? title : undefined)}>
      <header className="panel-head">
        <h2 className="panel-title">
          {icon}
          {icon ? <span className="panel-title-text">{title}</span> : title}
        </h2>
        {aside}
      </header>
      {children}
    </section>
  );
}

/** A panel's header value (a figure at the right of the title). */
export function PanelValue({ children }: { children: ReactNode }) {
  return <span className="panel-value">{children}</span>;
}
