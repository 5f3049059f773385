import type { ReactNode } from 'react';
import { Route, Routes, useLocation } from 'react-router';
import { AccountPage } from '../../views/account/AccountPage';
import { BackupsPage } from '../../views/backups/BackupsPage';
import { ContentPage } from '../../views/content/ContentPage';
import { NetworkingPage } from '../../views/networking/NetworkingPage';
import { NotificationsPage } from '../../views/notifications/NotificationsPage';
import { PlayersPage } from '../../views/players/PlayersPage';
import { SelectGamePage } from '../../views/select-game/SelectGamePage';
import { ServerPage } from '../../views/server/ServerPage';
import { ServersPage } from '../../views/servers/ServersPage';
import { SettingsPage } from '../../views/settings/SettingsPage';
import { WizardPage } from '../../views/wizard/WizardPage';
import { WorldPage } from '../../views/world/WorldPage';
import { RouteErrorBoundary } from './RouteErrorBoundary';
import { StartRoute } from './StartRoute';
import { useStore } from '../../ui/store';
import { selectedServer } from '../state/stores';

type TabbedView = (props: { initialTab?: string | null }) => ReactNode;

/** The five tabbed views read `?tab=`; every other view ignores the query. */
const tabbedRoutes: readonly [string, TabbedView][] = [
  ['/server', ServerPage],
  ['/players', PlayersPage],
  ['/content', ContentPage],
  ['/world', WorldPage],
  ['/networking', NetworkingPage],
];

/** The other places; a null view is one its area has yet to add (an empty main area until then). */
const plainRoutes: readonly [string, ReactNode][] = [
  ['/all-servers', <ServersPage />],
  ['/backups', <BackupsPage />],
  ['/notifications', <NotificationsPage />],
  ['/account', <AccountPage />],
  ['/settings', <SettingsPage />],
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
  const tab = new URLSearchParams(location.search).get('tab');
  return (
    <RouteErrorBoundary key={routesKey(location.pathname, folder)}>
      <Routes>
        <Route path="/" element={<StartRoute />} />
        {tabbedRoutes.map(([path, View]) => (
          <Route key={path} path={path} element={<View initialTab={tab} />} />
        ))}
        {plainRoutes.map(([path, element]) => (
          <Route key={path} path={path} element={element} />
        ))}
      </Routes>
    </RouteErrorBoundary>
  );
}
