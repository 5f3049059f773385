import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { AiGeneratorTab } from './ai/AiGeneratorTab';
import { MarketplaceTab } from './marketplace/MarketplaceTab';

export const contentTabs: readonly TabDescriptor[] = [
  { id: 'library', label: 'Mods & Plugins', view: MarketplaceTab },
  { id: 'ai', label: 'AI Generator', view: AiGeneratorTab },
];

export function ContentPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="Content" tabs={contentTabs} coreCount={1} initialTab={initialTab} tabRequest={tabRequest} />;
}
