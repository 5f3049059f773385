// The New Server wizard's "From Modpack" mode: finding a modpack on Modrinth and choosing one of
// its versions. The wizard shows its shared cards below once a pack and a version are chosen.
import { modpackVersionLabel } from '../../content/public';
import type { ModpackChoice } from './useModpackChoice';
import { BusyButton } from '../../../ui/BusyButton';
import './modpack.css';

export function ModpackMode({ choice }: { choice: ModpackChoice }) {
  const { chosen, versions } = choice;
  return (
    <>
      <section className="view-card" aria-label="Find a Modpack">
        <header className="view-card-header">
          <h3>Find a Modpack</h3>
        </header>
        <div className="mpk-search-row">
          <input
            className="input mpk-search"
            aria-label="Search modpacks"
            placeholder="Search Modrinth modpacks..."
            value={choice.query}
            onChange={(e) => choice.setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' && !choice.searching) void choice.search();
            }}
          />
          <BusyButton className="button primary" busy={choice.searching} onClick={() => void choice.search()}>
            {choice.searching ? 'Searching...' : 'Search'}
          </BusyButton>
        </div>
        {choice.error && <p className="text-danger">{choice.error}</p>}
        <ul className="mpk-results">
          {choice.results.map((hit) => (
            <li key={hit.project_id}>
              <button
                type="button"
                className={`mpk-result${chosen?.project_id === hit.project_id ? ' chosen' : ''}`}
                aria-pressed={chosen?.project_id === hit.project_id}
                onClick={() => void choice.choose(hit)}
              >
                {hit.icon_url ? <img src={hit.icon_url} width={40} height={40} alt="" /> : <span className="mpk-no-icon" />}
                <span className="mpk-result-text">
                  <span className="mpk-title">{hit.title}</span>
                  <span className="mpk-description">{hit.description}</span>
                  <span className="mpk-meta">
                    {hit.downloads.toLocaleString()} downloads
                    {hit.categories.slice(0, 4).map((c) => (
                      <span key={c} className="mp-tag">
                        {c}
                      </span>
                    ))}
                  </span>
                </span>
              </button>
            </li>
          ))}
        </ul>
      </section>
      {chosen && (
        <section className="view-card" aria-label="Version">
          <header className="view-card-header">
            <h3>Version</h3>
          </header>
          {versions.length === 0 ? (
            <p className="mpk-dim">Loading versions...</p>
          ) : (
            <select className="input mpk-version" value={choice.versionId ?? ''} onChange={(e) => choice.setVersionId(e.target.value)}>
              {versions.map((v) => (
                <option key={v.id} value={v.id}>
                  {modpackVersionLabel(v)}
                </option>
              ))}
            </select>
          )}
          <p className="mpk-dim">Only Forge, NeoForge, and Fabric packs are supported - Quilt packs will show an error at creation.</p>
        </section>
      )}
    </>
  );
}
