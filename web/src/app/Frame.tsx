import { useLayoutEffect, useRef } from 'react';
import { useLocation } from 'react-router';
import { AppRoutes } from './AppRoutes';
import { Sidebar } from './Sidebar';
import { NoticeArea } from '../shell/notices/NoticeArea';
import { ServerErrorLine } from '../shell/titlebar/ServerControls';
import { TitleBar } from '../shell/titlebar/TitleBar';
import { focusDropped } from '../ui/BusyButton';
import { LiveRegion } from '../ui/LiveRegion';
import { focusNewHeading } from '../ui/useDialog';
import './frame.css';

/**
 * The window's frame: the title bar on top, then the sidebar beside a column of the notices' strip
 * over the main area. The strip takes its room from the views only, so that the sidebar's places
 * stay in sight however many notices are up. Before them all, "Skip to content" (seen only when it
 * has the focus) takes the keyboard past the title bar and the sidebar to the view; after them, the
 * page's live region.
 */
export function Frame() {
  const main = useRef<HTMLElement>(null);
  const { pathname, key } = useLocation();
  // A view opened by navigation starts at its top, not where the last one was left scrolled; so does
  // one named again by the address it has (which selects its tab again).
  useLayoutEffect(() => {
    if (main.current) main.current.scrollTop = 0;
  }, [pathname, key]);
  // The control that led to another view (a Select Game card, a card's Dashboard, "Go to Settings")
  // went with the view it was on: the focus goes to the heading of the view that took its place,
  // which names where the user now is, as soon as it is drawn; to the view's area until then, never
  // to the page.
  const shown = useRef(pathname);
  useLayoutEffect(() => {
    if (shown.current === pathname) return;
    shown.current = pathname;
    if (focusDropped()) focusNewHeading(null);
  }, [pathname]);
  return (
    <div className="app">
      <a
        className="skip-link"
        href="#content"
        onClick={(e) => {
          // The address's fragment is the router's: the link moves the focus, not the place.
          e.preventDefault();
          main.current?.focus();
        }}
      >
        Skip to content
      </a>
      <TitleBar />
      <div className="shell">
        <Sidebar />
        <div className="shell-column">
          <ServerErrorLine />
          <NoticeArea />
          <main ref={main} id="content" className="main" tabIndex={-1}>
            <AppRoutes />
          </main>
        </div>
      </div>
      <LiveRegion />
    </div>
  );
}
