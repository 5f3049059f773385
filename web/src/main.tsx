// The bridge comes first: it defines window.__KETTLEWAY_EVENT__ before anything else runs.
import './platform/bridge';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { preloadStartView } from './app/AppRoutes';
import { askWhereToStartEarly } from './app/StartRoute';
import './styles/app.css';

// Opened at its start place, the page asks where to start and fetches that view's script while
// React draws the frame, not after. (The stylesheet is in index.html itself: nothing waits for it.)
if (/^#?\/?$/.test(window.location.hash)) askWhereToStartEarly(preloadStartView);
createRoot(document.getElementById('root')!).render(<App />);
