import { ChevronRight, Settings } from 'lucide-react';
import type { ReactNode } from 'react';
import { Link, useLocation } from 'react-router';
import { Logo } from '../ui/Logo';
import { isActivePath, navItems } from '../shell/navigation/navigation';
import { useStore } from '../ui/store';
import { displayName } from '../shell/state/stores';
import { FeedbackInvite } from '../shell/notices/FeedbackInvite';
import './sidebar.css';

function SideLink({ to, icon, label, foot }: { to: string; icon: ReactNode; label: string; foot?: boolean }) {
  const { pathname } = useLocation();
  const active = isActivePath(pathname, to);
  return (
    <Link to={to} className={`side-link${active ? ' active' : ''}${foot ? ' foot' : ''}`} aria-current={active ? 'page' : undefined}>
      <span className="side-link-icon">{icon}</span>
      <span className="side-link-label">{label}</span>
      {foot && <ChevronRight className="side-link-chevron" size={16} aria-hidden="true" />}
    </Link>
  );
}

export function Sidebar() {
  const name = useStore(displayName);
  return (
    <nav className="sidebar" aria-label="Main">
      <div className="sidebar-items">
        {navItems.map((item) => (
          <SideLink key={item.id} to={item.to} label={item.label} icon={<item.icon size={18} aria-hidden="true" />} />
        ))}
        <FeedbackInvite />
      </div>
      <div className="sidebar-foot">
        <SideLink to="/settings" label="Settings" icon={<Settings size={18} aria-hidden="true" />} foot />
        <SideLink
          to="/account"
          label={name || 'Account'}
          icon={
            <span className="avatar">
              <Logo size={30} />
            </span>
          }
          foot
        />
      </div>
    </nav>
  );
}
