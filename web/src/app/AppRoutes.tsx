import { lazy, Suspense, useEffect, type ComponentType, type ReactNode } from 'react';
import { Route, Routes, useLocation } from 'react-router';
import { RouteErrorBoundary } from './RouteErrorBoundary';
import { StartRoute } from './StartRoute';
import { appWindow } from '../platform/bridge';
import { logFailure } from '../platform/log';
import { useStore } from '../ui/store';
import { savedServerRead, selectedServer } from '../shell/state/stores';
import type { TabRequest } from '../ui/TabbedPage';

type TabbedView = ComponentType<TabRequest>;

const loaders: (() => Promise<void>)[] = [];

let firstViewShown = false;

/** Tests of the views start as a page that has reported its first view, so they count only their own calls. */
export function markFirstViewReported(): void {
  firstViewShown = true;
}

/** Tells the program, once, that a view is up: it starts its background work then. */
function useReportFirstView(): void {
  useEffect(() => {
    if (firstViewShown) return;
    firstViewShown = true;
    appWindow.firstViewShown().catch(logFailure('reporting the first view'));
  }, []);
}

type View<P> = ComponentType<P> & { preload: () => Promise<void> };

/**
 * Each view is its own script, fetched the first time its place is opened: the page's first paint
 * waits only for the frame, and the first view for its own code. A view whose script is in renders
 * at once, without suspending.
 */
function view<P extends object>(load: () => Promise<ComponentType<P>>): View<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<void> | null = null;
  const preload = () =>
    (loading ??= load().then((component) => {
      loaded = component;
    }));
  loaders.push(preload);
  const Pending = lazy(async () => {
    await preload();
    return { default: loaded! };
  });
  function View(props: P) {
    const Loaded = loaded;
    return Loaded ? <Loaded {...props} /> : <Pending {...props} />;
  }
  // Beside the view, so that it runs once the view is in the page, not while it is fetched.
  function Shown(props: P) {
    useReportFirstView();
    return <View {...props} />;
  }
  return Object.assign(Shown, { preload });
}

/** Fetches every view's script now (for renders that must not wait for one). */
export async function preloadViews(): Promise<void> {
  await Promise.all(loaders.map((load) => load()));
}

const ServerPage = view(async () => (await import('../views/server/ServerPage')).ServerPage);
const PlayersPage = view(async () => (await import('../views/players/PlayersPage')).PlayersPage);
const ContentPage = view(async () => (await import('../views/content/ContentPage')).ContentPage);
const WorldPage = view(async () => (await import('../views/world/WorldPage')).WorldPage);
const NetworkingPage = view(async () => (await import('../views/networking/NetworkingPage')).NetworkingPage);
const ServersPage = view(async () => (await import('../views/servers/ServersPage')).ServersPage);
const BackupsPage = view(async () => (await import('../views/backups/BackupsPage')).BackupsPage);
const NotificationsPage = view(async () => (await import('../views/notifications/NotificationsPage')).NotificationsPage);
const AccountPage = view(async () => (await import('../views/account/AccountPage')).AccountPage);
const SettingsPage = view(async () => (await import('../views/settings/SettingsPage')).SettingsPage);
const WizardPage = view(async () => (await import('../views/wizard/WizardPage')).WizardPage);
const SelectGamePage = view(async () => (await import('../views/select-game/SelectGamePage')).SelectGamePage);

/** The places the page may start at (see startTarget), by their path. */
const startViews: Readonly<Record<string, { preload: () => Promise<void> }>> = {
  '/wizard': WizardPage,
  '/server': ServerPage,
  '/all-servers': ServersPage,
};

/** Fetches the script of the start place `path` now, before anything renders it. */
export function preloadStartView(path: string): void {
  startViews[path]?.preload().catch(logFailure(`fetching the view of ${path}`));
}

/** The tabbed views that read `?tab=`; every other view ignores the query. */
const tabbedRoutes: readonly [string, TabbedView][] = [
  ['/server', ServerPage],
  ['/players', PlayersPage],
  ['/content', ContentPage],
  ['/world', WorldPage],
  ['/networking', NetworkingPage],
  ['/settings', SettingsPage],
  ['/account', AccountPage],
];

/** The other places; a null view is one its area has yet to add (an empty main area until then). */
const plainRoutes: readonly [string, ReactNode][] = [
  ['/all-servers', <ServersPage />],
  ['/backups', <BackupsPage />],
  ['/notifications', <NotificationsPage />],
  ['/wizard', <WizardPage />],
  ['/select-game', <SelectGamePage />],
];

/** The identity of the routes: a change of place or of server rebuilds every view. */
export function routesKey(pathname: string, folder: string | null): string {
  return `${pathname}:${folder ?? ''}`;
}

export function AppRoutes() {
  const location = useLocation();
  const folder = useStore(selectedServer);
  const read = useStore(savedServerRead);
  const tab = new URLSearchParams(location.search).get('tab');
  // Until the saved server is known, the main area stays empty rather than show a view that the
  // answer would rebuild.
  if (!read) return null;
  return (
    <RouteErrorBoundary key={routesKey(location.pathname, folder)}>
      <Suspense fallback={null}>
        <Routes>
          <Route path="/" element={<StartRoute />} />
          {tabbedRoutes.map(([path, View]) => (
            <Route key={path} path={path} element={<View initialTab={tab} tabRequest={location.key} />} />
          ))}
          {plainRoutes.map(([path, element]) => (
            <Route key={path} path={path} element={element} />
          ))}
          {/* An address the page does not know (an old bookmark, a typing slip) goes where "/" does. */}
          <Route path="*" element={<StartRoute />} />
        </Routes>
      </Suspense>
    </RouteErrorBoundary>
  );
}
