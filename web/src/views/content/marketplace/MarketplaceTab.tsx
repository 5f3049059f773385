// The Content page's "Mods & Plugins" tab: the server's content folders by type, the Modrinth
// browser, the configuration editors and the Updates view.
import { Search } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useLocation } from 'react-router';
import { getGameType } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { MinecraftOnlyNotice } from '../../../ui/MinecraftOnly';
import { useFocusHandOff } from '../../../ui/BusyButton';
import { Modal } from '../../../ui/Modal';
import { TabBar } from '../../../ui/TabBar';
import { useStore } from '../../../ui/store';
import { selectedServer } from '../../../shell/state/stores';
import { ConfigSearchTab } from '../configs/ConfigSearchTab';
import { ConfigsTab } from '../configs/ConfigsTab';
import { ContentFolderManager } from '../folder/ContentFolderManager';
import { UpdatesView } from '../updates/UpdatesView';
import { CONTENT_TYPES, contentTypeInfo, type ContentType } from './modrinth';
import { ModrinthBrowser } from './ModrinthBrowser';
import './marketplace.css';

type MarketTab = ContentType | 'configs' | 'configsearch' | 'updates';

const TABS: readonly { id: MarketTab; label: string }[] = [
  ...CONTENT_TYPES.map((c) => ({ id: c.type, label: c.label })),
  { id: 'configs', label: 'Configs' },
  { id: 'configsearch', label: 'Config Search' },
  { id: 'updates', label: 'Updates' },
];

// The chosen tab of the tab bar's own: in its row, or the "More" button that names it.
const CHOSEN_TAB = ':scope > .tab-bar [role="tab"][aria-selected="true"], :scope > .tab-bar .tab-more > button[aria-current]';

const isContentType = (t: MarketTab): t is ContentType => CONTENT_TYPES.some((c) => c.type === t);

/** The inner tab an address names by its place (`place=config-search`, from the palette), if any. */
const PLACE_TABS: Readonly<Record<string, MarketTab>> = { 'config-search': 'configsearch' };

export function MarketplaceTab() {
  const folder = useStore(selectedServer);
  const [game, setGame] = useState<string | null>(null);
  const location = useLocation();
  const named = PLACE_TABS[new URLSearchParams(location.search).get('place') ?? ''];
  const [tab, setTab] = useState<MarketTab>(named ?? 'mod');
  // A later navigation that names it (the palette used again from here) opens it again.
  const [asked, setAsked] = useState(location.key);
  if (asked !== location.key) {
    setAsked(location.key);
    if (named) setTab(named);
  }
  const [type, setType] = useState<ContentType>('mod');
  const [browsing, setBrowsing] = useState(false);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    if (!folder) return;
    let live = true;
    getGameType(folder).then((g) => live && setGame(g), logFailure('reading the game type'));
    return () => {
      live = false;
    };
  }, [folder]);

  const box = useRef<HTMLDivElement>(null);
  const handOff = useFocusHandOff();

  if (game === 'rust') return <MinecraftOnlyNotice feature="Marketplace" />;

  const chooseType = (t: ContentType) => {
    setType(t);
    setTab(t);
  };
  const info = contentTypeInfo(type);
  return (
    <div ref={box} className="marketplace">
      <TabBar
        tabs={TABS}
        label="Mods & Plugins"
        active={tab}
        onChange={(id) => (isContentType(id as MarketTab) ? chooseType(id as ContentType) : setTab(id as MarketTab))}
      />
      {isContentType(tab) && (
        <>
          <div className="mp-weekly-notice">
            <span>Kettleway can automatically scan your mods/plugins for updates once a week.</span>
            <button
              type="button"
              className="button small"
              onClick={() => {
                // The notice goes with the tab it stood in: the focus goes to the tab chosen instead.
                handOff(() => box.current?.querySelector<HTMLElement>(CHOSEN_TAB) ?? null);
                setTab('updates');
              }}
            >
              Set up weekly scans
            </button>
          </div>
          <div className="mp-browse-row">
            <button type="button" className="button primary" onClick={() => setBrowsing(true)}>
              <Search size={15} aria-hidden="true" /> Browse Modrinth
            </button>
          </div>
          <ContentFolderManager
            key={`${type}:${generation}`}
            title={info.label}
            description={info.description}
            subdir={info.folder}
            compat={type === 'mod'}
          />
        </>
      )}
      {tab === 'configs' && <ConfigsTab />}
      {tab === 'configsearch' && <ConfigSearchTab />}
      {tab === 'updates' && <UpdatesView />}
      <Modal open={browsing} size="full" title={`Browse ${info.label} (Modrinth)`} onClose={() => setBrowsing(false)}>
        <TabBar
          size="mini"
          label="Content type"
          tabs={CONTENT_TYPES.map((c) => ({ id: c.type, label: c.label }))}
          active={type}
          onChange={(id) => chooseType(id as ContentType)}
        />
        <ModrinthBrowser key={type} type={type} onInstalled={() => setGeneration((g) => g + 1)} />
      </Modal>
    </div>
  );
}
