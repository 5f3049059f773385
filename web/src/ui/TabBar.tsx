import { ChevronDown } from 'lucide-react';
import { useRef, useState, type ComponentType } from 'react';
import { useDismiss } from './useDismiss';
import './tabBar.css';

export interface TabDescriptor {
  id: string;
  label: string;
  view: ComponentType;
}

export interface TabBarProps {
  tabs: readonly Pick<TabDescriptor, 'id' | 'label'>[];
  active: string;
  onChange: (id: string) => void;
  size?: 'default' | 'mini';
  /** The first `overflowFrom` tabs stand inline, the rest go into the "More" menu. */
  overflowFrom?: number;
}

export function TabBar({ tabs, active, onChange, size = 'default', overflowFrom }: TabBarProps) {
  const split = overflowFrom !== undefined && overflowFrom < tabs.length ? Math.max(0, overflowFrom) : tabs.length;
  const inline = tabs.slice(0, split);
  const overflow = tabs.slice(split);
  const activeOverflow = overflow.find((t) => t.id === active);
  const [open, setOpen] = useState(false);
  const menuRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);

  useDismiss(open, () => setOpen(false), [menuRef, buttonRef], buttonRef);

  return (
    <div className={`tab-bar tab-bar-${size}`} role="tablist">
      {inline.map((t) => (
        <button
          key={t.id}
          type="button"
          role="tab"
          aria-selected={t.id === active}
          className={`tab${t.id === active ? ' selected' : ''}`}
          onClick={() => onChange(t.id)}
        >
          {t.label}
        </button>
      ))}
      {overflow.length > 0 && (
        <div className="tab-more">
          <button
            ref={buttonRef}
            type="button"
            role="tab"
            aria-selected={activeOverflow !== undefined}
            aria-haspopup="menu"
            aria-expanded={open}
            className={`tab${activeOverflow ? ' selected' : ''}`}
            onClick={() => setOpen((o) => !o)}
          >
            {activeOverflow ? activeOverflow.label : 'More'}
            <ChevronDown size={14} aria-hidden="true" />
          </button>
          {open && (
            <div ref={menuRef} className="menu tab-more-menu" role="menu">
              {overflow.map((t) => (
                <button
                  key={t.id}
                  type="button"
                  role="menuitem"
                  className={`menu-item${t.id === active ? ' checked' : ''}`}
                  onClick={() => {
                    onChange(t.id);
                    setOpen(false);
                  }}
                >
                  {t.label}
                </button>
              ))}
            </div>
          )}
        </div>
      )}
    </div>
  );
}
