import { AppRoutes } from './AppRoutes';
import { Sidebar } from './Sidebar';
import { NoticeArea } from '../shell/notices/NoticeArea';
import { TitleBar } from '../shell/titlebar/TitleBar';
import './frame.css';

/**
 * The window's frame: the title bar on top, the notices' strip below it, then the sidebar and the
 * main area in the room left.
 */
export function Frame() {
  return (
    <div className="app">
      <TitleBar />
      <NoticeArea />
      <div className="shell">
        <Sidebar />
        <main className="main">
          <AppRoutes />
        </main>
      </div>
    </div>
  );
}
