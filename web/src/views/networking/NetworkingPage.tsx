import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { CustomDomainTab } from './domain/CustomDomainTab';
import { PortForwardingTab } from './port/PortForwardingTab';

export const networkingTabs: readonly TabDescriptor[] = [
  { id: 'port', label: 'Port Forwarding', view: PortForwardingTab },
  { id: 'domain', label: 'Custom Domain', view: CustomDomainTab },
];

export function NetworkingPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="Networking" tabs={networkingTabs} coreCount={2} initialTab={initialTab} tabRequest={tabRequest} />;
}
