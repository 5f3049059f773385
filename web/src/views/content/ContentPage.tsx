import { TabbedPage } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';

// The tabs' own views are filled in by their areas.
const Empty = () => null;

export const contentTabs: readonly TabDescriptor[] = [
  { id: 'library', label: 'Mods & Plugins', view: Empty },
  { id: 'ai', label: 'AI Generator', view: Empty },
];

export function ContentPage({ initialTab }: { initialTab?: string | null }) {
  return <TabbedPage title="Content" tabs={contentTabs} coreCount={1} initialTab={initialTab} />;
}
