import { AppRoutes } from './AppRoutes';
import { Sidebar } from './Sidebar';
import { TitleBar } from '../shell/titlebar/TitleBar';
import './frame.css';

/** The window's frame: the title bar on top, the sidebar and the main area below it. */
export function Frame() {
  return (
    <div className="app">
      <TitleBar />
      <div className="shell">
        <Sidebar />
        <main className="main">
          <AppRoutes />
        </main>
      </div>
    </div>
  );
}
