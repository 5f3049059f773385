// The bridge comes first: it defines window.__KETTLEWAY_EVENT__ before anything else runs.
import './platform/bridge';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import { preloadStartView } from './app/AppRoutes';
import { askWhereToStartEarly } from './app/StartRoute';
import './styles/app.css';

/**
 * Applies the stylesheets that index.html only fetches (so that its own frame paints without
 * waiting for them), and resolves once they are in: the page never draws itself unstyled.
 */
function applyStylesheets(): Promise<unknown> {
  const links = [...document.querySelectorAll<HTMLLinkElement>('link[rel="prefetch"][as="style"]')];
  return Promise.all(
    links.map(
      (link) =>
        new Promise((resolve) => {
          link.addEventListener('load', resolve, { once: true });
          link.addEventListener('error', resolve, { once: true });
          link.rel = 'stylesheet';
        }),
    ),
  );
}

// Opened at its start place, the page asks where to start and fetches that view's script while its
// stylesheet comes in and React draws the frame, not after.
if (/^#?\/?$/.test(window.location.hash)) askWhereToStartEarly(preloadStartView);
// Not a top-level await: the views' scripts import from this one, which must not wait on anything.
void applyStylesheets().then(() => createRoot(document.getElementById('root')!).render(<App />));
