import { useLayoutEffect, useState, type ReactNode } from 'react';
import { PageHeader } from './PageHeader';
import { TabBar, type TabDescriptor } from './TabBar';

/** What the address asks of a tabbed view: a tab, and which navigation asked for it. */
export interface TabRequest {
  /** The tab named by the address (`?tab=`), if any. */
  initialTab?: string | null;
  /**
   * A mark of the navigation that named it (a new one for every navigation, also to the address
   * already shown): a navigation that names a tab selects it again after the user chose another.
   */
  tabRequest?: string;
}

export interface TabbedPageProps extends TabRequest {
  title: string;
  tabs: readonly TabDescriptor[];
  /** How many tabs stand inline; the rest are in the "More" menu. */
  coreCount: number;
  headerExtra?: ReactNode;
}

const names = (tabs: readonly TabDescriptor[], id: string | null | undefined) => id != null && tabs.some((t) => t.id === id);

export function TabbedPage({ title, tabs, coreCount, initialTab, tabRequest, headerExtra }: TabbedPageProps) {
  // The user's last choice, with the request it was made under. A later navigation to the same place
  // that names a tab selects it, also when the address is the one already shown (the user chose
  // another tab since); an unknown id changes nothing. Only a new request counts, not a new tabs
  // array. Derived while rendering rather than set, so that a navigation rendered in a transition
  // and left for a more urgent render is not lost.
  const [choice, setChoice] = useState(() => ({
    id: names(tabs, initialTab) ? initialTab! : (tabs[0]?.id ?? ''),
    tab: initialTab,
    mark: tabRequest,
  }));
  const asked = (initialTab !== choice.tab || tabRequest !== choice.mark) && names(tabs, initialTab);
  const active = asked ? initialTab! : choice.id;
  const setActive = (id: string) => setChoice({ id, tab: initialTab, mark: tabRequest });
  // A request shown becomes the choice, which a later unknown request keeps.
  useLayoutEffect(() => {
    if (asked) setChoice({ id: initialTab!, tab: initialTab, mark: tabRequest });
  }, [asked, initialTab, tabRequest]);

  const current = tabs.find((t) => t.id === active) ?? tabs[0];
  const View = current?.view;
  return (
    <section className={`view wide${current?.condensed ? ' view-condensed' : ''}`}>
      <PageHeader title={title} extra={headerExtra} />
      <TabBar tabs={tabs} active={current?.id ?? ''} onChange={setActive} label={title} overflowFrom={coreCount} />
      {/* Named by its tab, which may stand in the "More" menu rather than in the list. */}
      <div className="tab-panel" role="tabpanel" aria-label={current?.label}>
        {View && <View />}
      </div>
    </section>
  );
}
