import { Ellipsis, Server } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { ServerSummary } from './serverList';

export interface ServerCardProps {
  server: ServerSummary;
  onDashboard: () => void;
  onForget: () => void;
}

export function ServerCard({ server, onDashboard, onForget }: ServerCardProps) {
  const [menuOpen, setMenuOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!menuOpen) return;
    const onPress = (e: MouseEvent) => {
      const t = e.target as Node;
      if (menuRef.current?.contains(t) || buttonRef.current?.contains(t)) return;
      setMenuOpen(false);
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [menuOpen]);

  const software = server.version ? `${server.platform} ${server.version}` : server.platform;
  return (
    <article className="server-card" aria-label={server.name}>
      <div className="server-card-head">
        <span className="server-card-icon">
          <Server size={20} aria-hidden="true" />
        </span>
        <div className="server-card-title">
          <h3>{server.name}</h3>
          <p className="server-card-software">{software}</p>
        </div>
        <div className="server-card-more">
          <button
            ref={buttonRef}
            type="button"
            className="icon-button"
            aria-label={`More actions for ${server.name}`}
            aria-haspopup="menu"
            aria-expanded={menuOpen}
            onClick={() => setMenuOpen((o) => !o)}
          >
            <Ellipsis size={18} aria-hidden="true" />
          </button>
          {menuOpen && (
            <div ref={menuRef} className="menu server-card-menu" role="menu">
              <button
                type="button"
                role="menuitem"
                className="menu-item menu-item-danger"
                onClick={() => {
                  setMenuOpen(false);
                  onForget();
                }}
              >
                Forget Server
              </button>
            </div>
          )}
        </div>
      </div>
      <p className="server-card-folder" title={server.folder}>
        {server.folder}
      </p>
      <div className="server-card-actions">
        <button type="button" className="button primary" onClick={onDashboard}>
          Dashboard
        </button>
      </div>
    </article>
  );
}
