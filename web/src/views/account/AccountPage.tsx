import { TabbedPage, type TabRequest } from '../../ui/TabbedPage';
import type { TabDescriptor } from '../../ui/TabBar';
import { AccountTab } from './AccountTab';
import { SecurityTab } from './SecurityTab';
import '../../ui/card.css';
import './account.css';

export const accountTabs: readonly TabDescriptor[] = [
  { id: 'account', label: 'Account', view: AccountTab },
  { id: 'security', label: 'Security', view: SecurityTab },
];

export function AccountPage({ initialTab, tabRequest }: TabRequest) {
  return <TabbedPage title="Account" tabs={accountTabs} coreCount={2} initialTab={initialTab} tabRequest={tabRequest} />;
}
