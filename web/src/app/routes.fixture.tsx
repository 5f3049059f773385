// Renders the page's routes at a history of places, as the frame does, and tells where the page is
// and moves it, as a person with the address bar and the back button would. No side effects on
// import: a test of how the page starts imports it before any view is loaded.
import { render } from '@testing-library/react';
import { useEffect } from 'react';
import { MemoryRouter, useLocation, useNavigate, type NavigateFunction } from 'react-router';
import { AppRoutes } from './AppRoutes';

let path = '';
let search = '';
let navigate: NavigateFunction = () => {};
function Probe() {
  const loc = useLocation();
  const go = useNavigate();
  useEffect(() => {
    navigate = go;
  }, [go]);
  path = loc.pathname;
  search = loc.search;
  return null;
}

// The last entry is where the page opens; the ones before it are what Back returns to.
export function renderRoutes(entries: string[]) {
  return render(
    <MemoryRouter initialEntries={entries} initialIndex={entries.length - 1}>
      <main data-testid="main">
        <AppRoutes />
      </main>
      <Probe />
    </MemoryRouter>,
  );
}

// Where the page is: its path, or its path with the query ("/server?tab=console").
export const wherePath = () => path;
export const whereAddress = () => path + search;
export const go: NavigateFunction = ((...args: Parameters<NavigateFunction>) => navigate(...args)) as NavigateFunction;
