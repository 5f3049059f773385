// The details of one project: its description, gallery and required dependencies, with Install
// and the way to its versions.
import { createPortal } from 'react-dom';
import { useState } from 'react';
import { Modal } from '../../../ui/Modal';
import { Markdown } from './Markdown';
import type { ModrinthHit, ProjectDetails } from './modrinth';
import { BusyButton } from '../../../ui/BusyButton';

export type DetailsState = { status: 'loading' } | { status: 'failed'; error: string } | { status: 'loaded'; details: ProjectDetails };

export function ProjectDetailsDialog({
  hit,
  state,
  installLabel,
  installDisabled,
  onInstall,
  onViewVersions,
  onClose,
}: {
  hit: ModrinthHit;
  state: DetailsState;
  installLabel: string;
  installDisabled: boolean;
  onInstall: () => void;
  onViewVersions: () => void;
  onClose: () => void;
}) {
  const [picture, setPicture] = useState<string | null>(null);
  const details = state.status === 'loaded' ? state.details : null;
  return (
    <Modal open title={hit.title} onClose={onClose} size="large">
      <div className="mp-details-head">
        {hit.icon_url && <img className="mp-icon" src={hit.icon_url} width={48} height={48} alt="" />}
        <div>
          <div className="mp-card-title">{hit.title}</div>
          <div className="mp-dim">{hit.downloads.toLocaleString()} downloads</div>
        </div>
        <div className="mp-details-actions">
          <button type="button" className="button" onClick={onViewVersions}>
            View Versions
          </button>
          <BusyButton className="button primary" busy={installDisabled} onClick={onInstall}>
            {installLabel}
          </BusyButton>
        </div>
      </div>
      <div className="mp-tags">
        <span className="mp-tag">Client: {hit.client_side}</span>
        <span className="mp-tag">Server: {hit.server_side}</span>
        {hit.categories.map((c) => (
          <span key={c} className="mp-tag">
            {c}
          </span>
        ))}
      </div>
      {state.status === 'loading' && <p className="mp-dim">Loading details...</p>}
      {state.status === 'failed' && <p className="text-danger">{state.error}</p>}
      {details && (
        <>
          {details.required_dependencies.length > 0 && (
            <p className="mp-requires">
              <strong>Requires:</strong> {details.required_dependencies.map((d) => d.title).join(', ')}
            </p>
          )}
          {details.gallery.length > 0 && (
            <div className="mp-gallery">
              {details.gallery.map((url) => (
                <img key={url} src={url} height={120} alt="" onClick={() => setPicture(url)} />
              ))}
            </div>
          )}
          <Markdown text={details.body} />
        </>
      )}
      {picture &&
        createPortal(
          <div className="mp-picture" onClick={() => setPicture(null)}>
            <img src={picture} alt="" />
          </div>,
          document.body,
        )}
    </Modal>
  );
}
