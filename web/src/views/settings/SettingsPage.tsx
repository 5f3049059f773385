import { useState } from 'react';
import { FeedbackToastSetting } from '../../shell/notices/FeedbackToastSetting';
import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { selectedServer } from '../../shell/state/stores';
import { AdvancedTab } from './AdvancedTab';
import { AiProviderTab } from './ai/AiProviderTab';
import { ConsoleTab } from './ConsoleTab';
import { SettingsResumeContext, takeResume } from './resume';
import { ServerTab } from './ServerTab';
import { WebhookSection } from './WebhookSection';
import './settings.css';

export const settingsTabs: readonly TabDescriptor[] = [
  { id: 'ai', label: 'AI Provider', view: AiProviderTab },
  { id: 'console', label: 'Console', view: ConsoleTab },
  {
    id: 'notifications',
    label: 'Notifications',
    view: () => (
      <div className="settings-tab">
        <WebhookSection />
        <FeedbackToastSetting />
      </div>
    ),
  },
  { id: 'advanced', label: 'Advanced', view: AdvancedTab },
  { id: 'server', label: 'Server', view: ServerTab },
];

/**
 * Settings: opens on the tab its address names (`?tab=server` from the relay's start-up notice), else
 * on its first tab; rebuilt after a rename, on the tab it was left on (see resume.ts).
 */
export function SettingsPage({ initialTab, tabRequest }: TabRequest) {
  const [resume] = useState(() => takeResume(selectedServer.get()));
  return (
    <SettingsResumeContext.Provider value={resume}>
      <TabbedPage
        title="Settings"
        tabs={settingsTabs}
        coreCount={settingsTabs.length}
        initialTab={resume?.tab ?? initialTab}
        tabRequest={tabRequest}
      />
    </SettingsResumeContext.Provider>
  );
}
