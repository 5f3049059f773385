import type { ReactNode } from 'react';
import { openUrl } from '../../ipc';
import { logFailure } from '../../platform/log';

/** A link to a web page, opened in the system's browser rather than in the window. */
export function ExternalLink({ href, children, className }: { href: string; children: ReactNode; className?: string }) {
  return (
    <a
      href={href}
      className={className}
      onClick={(e) => {
        e.preventDefault();
        void openUrl(href).catch(logFailure(`opening ${href}`));
      }}
    >
      {children}
    </a>
  );
}
