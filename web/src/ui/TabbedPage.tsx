import { useState, type ReactNode } from 'react';
import { PageHeader } from './PageHeader';
import { TabBar, type TabDescriptor } from './TabBar';

export interface TabbedPageProps {
  title: string;
  tabs: readonly TabDescriptor[];
  /** How many tabs stand inline; the rest are in the "More" menu. */
  coreCount: number;
  /** The tab named by the address (`?tab=`), if any. */
  initialTab?: string | null;
  headerExtra?: ReactNode;
}

const names = (tabs: readonly TabDescriptor[], id: string | null | undefined) => id != null && tabs.some((t) => t.id === id);

export function TabbedPage({ title, tabs, coreCount, initialTab, headerExtra }: TabbedPageProps) {
  const [active, setActive] = useState(() => (names(tabs, initialTab) ? initialTab! : (tabs[0]?.id ?? '')));

  // A later navigation to the same place with another tab selects it; an unknown id changes nothing.
  // Only a change of the requested tab counts, not a new tabs array.
  const [requested, setRequested] = useState(initialTab);
  if (initialTab !== requested) {
    setRequested(initialTab);
    if (names(tabs, initialTab)) setActive(initialTab!);
  }

  const current = tabs.find((t) => t.id === active) ?? tabs[0];
  const View = current?.view;
  return (
    <section className="view wide">
      <PageHeader title={title} extra={headerExtra} />
      <TabBar tabs={tabs} active={current?.id ?? ''} onChange={setActive} overflowFrom={coreCount} />
      <div className="tab-panel" role="tabpanel">
        {View && <View />}
      </div>
    </section>
  );
}
