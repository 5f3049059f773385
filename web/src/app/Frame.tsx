import { AppRoutes } from './AppRoutes';
import { Sidebar } from './Sidebar';
import { NoticeArea } from '../shell/notices/NoticeArea';
import { TitleBar } from '../shell/titlebar/TitleBar';
import './frame.css';

/**
 * The window's frame: the title bar on top, then the sidebar beside a column of the notices' strip
 * over the main area. The strip takes its room from the views only, so that the sidebar's places
 * stay in sight however many notices are up.
 */
export function Frame() {
  return (
    <div className="app">
      <TitleBar />
      <div className="shell">
        <Sidebar />
        <div className="shell-column">
          <NoticeArea />
          <main className="main">
            <AppRoutes />
          </main>
        </div>
      </div>
    </div>
  );
}
