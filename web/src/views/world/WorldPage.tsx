import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { AppearanceTab } from './appearance/AppearanceTab';
import { FilesTab } from './files/FilesTab';
import { LiveMapTab } from './livemap/LiveMapTab';
import { SettingsTab } from './settings/SettingsTab';

export const worldTabs: readonly TabDescriptor[] = [
  { id: 'settings', label: 'Settings', view: SettingsTab },
  { id: 'appearance', label: 'Appearance', view: AppearanceTab },
  { id: 'files', label: 'Files', view: FilesTab },
  { id: 'livemap', label: 'Live Map', view: LiveMapTab },
];

export function WorldPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="World & Files" tabs={worldTabs} coreCount={3} initialTab={initialTab} tabRequest={tabRequest} />;
}
