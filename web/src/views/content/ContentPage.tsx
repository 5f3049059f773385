import { TabbedPage } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { MarketplaceTab } from './marketplace/MarketplaceTab';

// The AI Generator tab's view is filled in by its area.
const Empty = () => null;

export const contentTabs: readonly TabDescriptor[] = [
  { id: 'library', label: 'Mods & Plugins', view: MarketplaceTab },
  { id: 'ai', label: 'AI Generator', view: Empty },
];

export function ContentPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Content" tabs={contentTabs} coreCount={1} initialTab={initialTab} />;
}
