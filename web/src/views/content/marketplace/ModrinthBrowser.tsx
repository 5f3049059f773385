// The Modrinth browser of one content type for the selected server: Trending, search with sort and
// filters, project cards, the details dialog, the versions panel and installs.
import { useEffect, useRef, useState } from 'react';
import {
  getModrinthProjectDetails,
  getTrendingModrinthProjects,
  installModrinthProject,
  installModrinthProjectVersion,
  searchModrinthProjects,
} from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { recall, remember, type TypeMemory } from './browserMemory';
import { DependencyPrompt } from './DependencyPrompt';
import {
  applyFilters,
  filterLine,
  filterOptions,
  SEARCH_SORTS,
  serverHits,
  supportsType,
  unsupportedText,
  type ContentType,
  type DependencyProject,
  type ModrinthHit,
  type SearchSort,
  type VersionSummary,
} from './modrinth';
import { ProjectCard } from './ProjectCard';
import { ProjectDetailsDialog, type DetailsState } from './ProjectDetailsDialog';
import { useServerFacts } from './useServerFacts';
import { PANEL_CLOSE_MS, VersionsPanel, type VersionInstallState } from './VersionsPanel';
import { BusyButton } from '../../../ui/BusyButton';

/** What waits for the dependency prompt: an install of the project or of one of its versions. */
type PendingInstall =
  | { kind: 'project'; hit: ModrinthHit; deps: DependencyProject[] }
  | { kind: 'version'; hit: ModrinthHit; version: VersionSummary; deps: DependencyProject[] };

export function ModrinthBrowser({ type, onInstalled }: { type: ContentType; onInstalled: () => void }) {
  const facts = useServerFacts();
  const [mem, setMem] = useState<TypeMemory>(() => recall(type));
  const [searching, setSearching] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [trending, setTrending] = useState<ModrinthHit[] | null>(null);
  const [installing, setInstalling] = useState<string | null>(null);
  const [installed, setInstalled] = useState<Record<string, string>>({});
  const [open, setOpen] = useState<ModrinthHit | null>(null);
  const [details, setDetails] = useState<DetailsState>({ status: 'loading' });
  const [panel, setPanel] = useState<{ closing: boolean } | null>(null);
  const [versionStates, setVersionStates] = useState<Record<string, VersionInstallState>>({});
  const [versionError, setVersionError] = useState<string | null>(null);
  const [pending, setPending] = useState<PendingInstall | null>(null);
  const detailsFor = useRef<string | null>(null);

  const supported = facts.loaded && facts.folder !== null && supportsType(facts.platform, type);

  useEffect(() => setMem(recall(type)), [type]);
  const update = (change: Partial<TypeMemory>) => setMem(remember(type, change));

  useEffect(() => {
    setTrending(null);
    if (!supported || !facts.folder) return;
    let live = true;
    // A failure leaves no Trending list and no message.
    getTrendingModrinthProjects(facts.folder, type).then((hits) => live && setTrending(serverHits(hits)), logFailure('loading Trending'));
    return () => {
      live = false;
    };
  }, [supported, facts.folder, facts.platform, type]);

  const search = async (sort: SearchSort = mem.sort) => {
    const query = mem.query.trim();
    if (!facts.folder || !query) return;
    setSearching(true);
    setError(null);
    try {
      const hits = await searchModrinthProjects(facts.folder, type, query, sort);
      update({ results: serverHits(hits), version: null, tag: null });
    } catch (e) {
      setError(String(e));
    } finally {
      setSearching(false);
    }
  };

  const openDetails = (hit: ModrinthHit) => {
    setOpen(hit);
    setDetails({ status: 'loading' });
    setVersionStates({});
    setVersionError(null);
    detailsFor.current = hit.project_id;
    getModrinthProjectDetails(hit.project_id).then(
      (d) => detailsFor.current === hit.project_id && setDetails({ status: 'loaded', details: d }),
      (e) => detailsFor.current === hit.project_id && setDetails({ status: 'failed', error: String(e) }),
    );
  };

  const closeDetails = () => {
    detailsFor.current = null;
    setOpen(null);
    setPanel(null);
  };

  const closePanel = () => {
    setPanel({ closing: true });
    setTimeout(() => setPanel((p) => (p?.closing ? null : p)), PANEL_CLOSE_MS);
  };

  const installDependencies = (deps: readonly DependencyProject[]) =>
    Promise.allSettled(deps.map((d) => installModrinthProject(facts.folder!, type, d.id)));

  const installProject = async (hit: ModrinthHit, deps: readonly DependencyProject[]) => {
    if (!facts.folder) return;
    setInstalling(hit.project_id);
    try {
      const file = await installModrinthProject(facts.folder, type, hit.project_id);
      setInstalled((m) => ({ ...m, [hit.project_id]: file }));
      await installDependencies(deps);
      onInstalled();
    } catch (e) {
      setError(String(e));
    } finally {
      setInstalling(null);
    }
  };

  const installVersion = async (version: VersionSummary, deps: readonly DependencyProject[]) => {
    if (!facts.folder) return;
    setVersionStates((s) => ({ ...s, [version.id]: 'installing' }));
    try {
      await installModrinthProjectVersion(facts.folder, type, version.id);
      await installDependencies(deps);
      setVersionStates((s) => ({ ...s, [version.id]: 'done' }));
    } catch (e) {
      setVersionStates(({ [version.id]: _, ...rest }) => rest);
      setVersionError(String(e));
    }
  };

  const loadedDeps = () => (details.status === 'loaded' ? details.details.required_dependencies : []);

  const askInstall = (hit: ModrinthHit) => {
    const deps = loadedDeps();
    if (deps.length > 0) setPending({ kind: 'project', hit, deps });
    else void installProject(hit, []);
  };

  const askInstallVersion = (hit: ModrinthHit, version: VersionSummary) => {
    const deps = loadedDeps();
    if (deps.length > 0) setPending({ kind: 'version', hit, version, deps });
    else void installVersion(version, []);
  };

  const choose = (withDeps: boolean) => {
    const p = pending;
    setPending(null);
    if (!p) return;
    const deps = withDeps ? p.deps : [];
    if (p.kind === 'project') void installProject(p.hit, deps);
    else void installVersion(p.version, deps);
  };

  if (!facts.loaded) return null;
  if (!supported) return <p className="mp-unsupported">{unsupportedText(type)}</p>;

  const line = filterLine(facts.platform, facts.version);
  const options = mem.results ? filterOptions(mem.results) : { versions: [], tags: [] };
  const shown = mem.results ? applyFilters(mem.results, mem.version, mem.tag) : null;
  const cards = (hits: readonly ModrinthHit[]) => (
    <div className="mp-grid">
      {hits.map((h) => (
        <ProjectCard key={h.project_id} hit={h} onOpen={() => openDetails(h)} />
      ))}
    </div>
  );

  return (
    <div className="mp-browser">
      {line && <p className="mp-filter-line">{line}</p>}
      <div className="mp-search-row">
        <input
          className="input mp-search"
          aria-label="Search projects"
          placeholder="Search..."
          value={mem.query}
          onChange={(e) => update({ query: e.target.value })}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !searching) void search();
          }}
        />
        <label className="mp-inline-field">
          Sort:
          <select
            className="input"
            value={mem.sort}
            onChange={(e) => {
              const sort = e.target.value as SearchSort;
              update({ sort });
              if (mem.results && mem.query.trim()) void search(sort);
            }}
          >
            {SEARCH_SORTS.map((s) => (
              <option key={s.id} value={s.id}>
                {s.label}
              </option>
            ))}
          </select>
        </label>
        <BusyButton className="button primary" busy={searching} disabled={!mem.query.trim()} onClick={() => void search()}>
          {searching ? 'Searching...' : 'Search'}
        </BusyButton>
      </div>
      {error && !open && <p className="text-danger mp-error">{error}</p>}
      {mem.results && (options.versions.length > 0 || options.tags.length > 0) && (
        <div className="mp-filters">
          {options.versions.length > 0 && (
            <label className="mp-inline-field">
              Version:
              <select className="input" value={mem.version ?? ''} onChange={(e) => update({ version: e.target.value || null })}>
                <option value="">Any</option>
                {options.versions.map((v) => (
                  <option key={v} value={v}>
                    {v}
                  </option>
                ))}
              </select>
            </label>
          )}
          {options.tags.length > 0 && (
            <label className="mp-inline-field">
              Tag:
              <select className="input" value={mem.tag ?? ''} onChange={(e) => update({ tag: e.target.value || null })}>
                <option value="">Any</option>
                {options.tags.map((t) => (
                  <option key={t} value={t}>
                    {t}
                  </option>
                ))}
              </select>
            </label>
          )}
        </div>
      )}
      {shown ? (
        shown.length === 0 ? (
          <p className="mp-dim">No results found.</p>
        ) : (
          cards(shown)
        )
      ) : (
        trending && (
          <section aria-label="Trending">
            <h3 className="mp-heading">Trending</h3>
            {cards(trending)}
          </section>
        )
      )}
      {open && (
        <ProjectDetailsDialog
          hit={open}
          state={details}
          installLabel={installing === open.project_id ? 'Installing...' : installed[open.project_id] !== undefined ? 'Done!' : 'Install'}
          installDisabled={installing === open.project_id || installed[open.project_id] !== undefined}
          onInstall={() => askInstall(open)}
          onViewVersions={() => setPanel({ closing: false })}
          onClose={closeDetails}
        />
      )}
      {open && panel && (
        <VersionsPanel
          projectId={open.project_id}
          title={open.title}
          closing={panel.closing}
          states={versionStates}
          error={versionError}
          onInstall={(v) => askInstallVersion(open, v)}
          onClose={closePanel}
        />
      )}
      {pending && (
        <DependencyPrompt title={pending.hit.title} dependencies={pending.deps} onChoose={choose} onClose={() => setPending(null)} />
      )}
    </div>
  );
}
