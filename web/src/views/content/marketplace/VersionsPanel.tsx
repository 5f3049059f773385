// The versions of one project, sliding in over the page, each with its own Install.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { getModrinthProjectVersions } from '../../../ipc';
import {
  gameVersionsLabel,
  shortCount,
  sortVersions,
  VERSION_SORTS,
  versionLabel,
  type VersionSort,
  type VersionSummary,
} from './modrinth';
import { BusyButton } from '../../../ui/BusyButton';

export const PANEL_CLOSE_MS = 300;

export type VersionInstallState = 'installing' | 'done';

function published(date: string): string {
  const t = Date.parse(date);
  if (!date || Number.isNaN(t)) return '';
  return ` · ${new Date(t).toLocaleDateString(undefined, { year: 'numeric', month: 'short', day: 'numeric' })}`;
}

export function VersionsPanel({
  projectId,
  title,
  closing,
  states,
  error,
  onInstall,
  onClose,
}: {
  projectId: string;
  title: string;
  closing: boolean;
  states: Record<string, VersionInstallState>;
  error: string | null;
  onInstall: (version: VersionSummary) => void;
  onClose: () => void;
}) {
  const [versions, setVersions] = useState<VersionSummary[] | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [sort, setSort] = useState<VersionSort>('downloads_high');

  useEffect(() => {
    let live = true;
    getModrinthProjectVersions(projectId).then(
      (v) => live && setVersions(v),
      (e) => live && setLoadError(String(e)),
    );
    return () => {
      live = false;
    };
  }, [projectId]);

  return createPortal(
    <aside className={`mp-versions${closing ? ' closing' : ''}`} aria-label={`Versions for ${title}`}>
      <header className="mp-versions-header">
        <h2>Versions for {title}</h2>
        <button type="button" className="icon-button" title="Close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
      </header>
      <label className="mp-inline-field">
        Sort:
        <select className="input" value={sort} onChange={(e) => setSort(e.target.value as VersionSort)}>
          {VERSION_SORTS.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
      </label>
      {error && <p className="text-danger">{error}</p>}
      {loadError ? (
        <p className="text-danger">{loadError}</p>
      ) : versions === null ? (
        <p className="mp-dim">Loading versions…</p>
      ) : versions.length === 0 ? (
        <p className="mp-dim">No versions found.</p>
      ) : (
        <ul className="mp-version-list">
          {sortVersions(versions, sort).map((v) => {
            const state = states[v.id];
            return (
              <li key={v.id} className="mp-version">
                <div className="mp-version-text">
                  <div className="mp-card-title">{versionLabel(v)}</div>
                  <div className="mp-dim">{gameVersionsLabel(v)}</div>
                  <div className="mp-tags">
                    {v.loaders.map((l) => (
                      <span key={l} className="mp-tag mp-tag-loader">
                        {l}
                      </span>
                    ))}
                  </div>
                  <div className="mp-dim">
                    {shortCount(v.downloads)} downloads{published(v.date_published)}
                  </div>
                </div>
                <BusyButton className="button small" busy={state !== undefined} onClick={() => onInstall(v)}>
                  {state === 'installing' ? 'Installing...' : state === 'done' ? 'Done!' : 'Install'}
                </BusyButton>
              </li>
            );
          })}
        </ul>
      )}
    </aside>,
    document.body,
  );
}
