import type { ReactNode } from 'react';
import './card.css';

export interface CardProps {
  /** The heading; a plain text is set as the card's heading, anything else as it is. */
  title: ReactNode;
  /** The right end of the header row (a button). */
  aside?: ReactNode;
  /** The section's accessible name. */
  label?: string;
  /** Classes beside "view-card", for the card's own layout. */
  className?: string;
  children?: ReactNode;
}

/** A card of the list views: a surface with a header row of a heading and an aside. */
export function Card({ title, aside, label, className, children }: CardProps) {
  return (
    <section className={className ? `view-card ${className}` : 'view-card'} aria-label={label}>
      <header className="view-card-header">
        {typeof title === 'string' ? <h2>{title}</h2> : title}
        {aside}
      </header>
      {children}
    </section>
  );
}
