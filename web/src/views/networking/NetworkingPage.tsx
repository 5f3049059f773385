import { TabbedPage } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';

// The tabs' own views are filled in by their areas.
const Empty = () => null;

export const networkingTabs: readonly TabDescriptor[] = [
  { id: 'port', label: 'Port Forwarding', view: Empty },
  { id: 'domain', label: 'Custom Domain', view: Empty },
];

export function NetworkingPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Networking" tabs={networkingTabs} coreCount={1} initialTab={initialTab} />;
}
