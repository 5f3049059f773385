import { TabbedPage } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { ConsoleTab } from './console/ConsoleTab';
import { DiagnosticsTab } from './diagnostics/DiagnosticsTab';
import { OverviewTab } from './overview/OverviewTab';
import { PerformanceTab } from './performance/PerformanceTab';

// The tabs' own views are filled in by their areas.
const Empty = () => null;

export const serverTabs: readonly TabDescriptor[] = [
  { id: 'overview', label: 'Overview', view: OverviewTab },
  { id: 'console', label: 'Console', view: ConsoleTab },
  { id: 'automations', label: 'Automations', view: Empty },
  { id: 'performance', label: 'Performance', view: PerformanceTab },
  { id: 'diagnostics', label: 'Diagnostics', view: DiagnosticsTab },
];

export function ServerPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Server" tabs={serverTabs} coreCount={2} initialTab={initialTab} />;
}
