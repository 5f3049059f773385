// Renders the page's routes at a place, as the frame does, and tells where the page is.
import { markFirstViewReported, preloadViews } from './AppRoutes';
import { renderRoutes, wherePath } from './routes.fixture';
import { savedServerRead } from '../shell/state/stores';

export { settle } from '../test/settle';

// The views render at once, as the tests read them right after rendering.
await preloadViews();
// As once the page has read which server was saved.
savedServerRead.set(true);
// As once the page has told the program its first view is up.
markFirstViewReported();

export function renderAt(path: string) {
  renderRoutes([path]);
  return { where: wherePath };
}
