// Renders the page's routes at a place, as the frame does, and tells where the page is.
import { render } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { AppRoutes, preloadViews } from './AppRoutes';
import { savedServerRead } from '../shell/state/stores';

export { settle } from '../test/settle';

// The views render at once, as the tests read them right after rendering.
await preloadViews();
// As once the page has read which server was saved.
savedServerRead.set(true);

let here = '';
function Probe() {
  here = useLocation().pathname;
  return null;
}

export function renderAt(path: string) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <main>
        <AppRoutes />
      </main>
      <Probe />
    </MemoryRouter>,
  );
  return { where: () => here };
}
