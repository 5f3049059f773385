import { TabbedPage } from '../../shell/TabbedPage';
import type { TabDescriptor } from '../../shell/TabBar';

// The tabs' own views are filled in by their areas.
const Empty = () => null;

export const serverTabs: readonly TabDescriptor[] = [
  { id: 'overview', label: 'Overview', view: Empty },
  { id: 'console', label: 'Console', view: Empty },
  { id: 'automations', label: 'Automations', view: Empty },
  { id: 'performance', label: 'Performance', view: Empty },
  { id: 'diagnostics', label: 'Diagnostics', view: Empty },
];

export function ServerPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Server" tabs={serverTabs} coreCount={2} initialTab={initialTab} />;
}
