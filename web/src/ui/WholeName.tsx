// A name the user tells apart from its neighbours (a file, an archive, a server): shown whole, on
// more lines where it must, breaking after its separators ("-", "_", ".", " ") before anywhere
// else, with its whole text on hover. A screen reader reads the text as it stands.
import { Fragment } from 'react';
import './wholeName.css';

/** The name cut after each run of separators: the places a line may break first. */
export function nameParts(name: string): string[] {
  return name.match(/[^-_. ]*(?:[-_. ]+|$)/g)?.filter((part) => part !== '') ?? [name];
}

export function WholeName({ name, className = '' }: { name: string; className?: string }) {
  const parts = nameParts(name);
  return (
    <span className={`whole-name ${className}`.trim()} title={name}>
      {parts.map((part, i) => (
        <Fragment key={i}>
          {part}
          {i < parts.length - 1 && <wbr />}
        </Fragment>
      ))}
    </span>
  );
}
