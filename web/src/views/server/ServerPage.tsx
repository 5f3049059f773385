import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { AutomationsTab } from './automations/AutomationsTab';
import { ConsoleTab } from './console/ConsoleTab';
import { DiagnosticsTab } from './diagnostics/DiagnosticsTab';
import { OverviewTab } from './overview/OverviewTab';
import { PerformanceTab } from './performance/PerformanceTab';

export const serverTabs: readonly TabDescriptor[] = [
  { id: 'overview', label: 'Overview', view: OverviewTab },
  { id: 'console', label: 'Console', view: ConsoleTab, condensed: true },
  { id: 'automations', label: 'Automations', view: AutomationsTab },
  { id: 'performance', label: 'Performance', view: PerformanceTab },
  { id: 'diagnostics', label: 'Diagnostics', view: DiagnosticsTab },
];

export function ServerPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="Server" tabs={serverTabs} coreCount={2} initialTab={initialTab} tabRequest={tabRequest} />;
}
