// One search hit as a card; resting the pointer on it for half a second shows a preview.
import { useEffect, useRef, useState } from 'react';
import { loaderTag, plainTags, versionTags, type ModrinthHit } from './modrinth';

export const PREVIEW_DELAY_MS = 500;

function Tags({ hit, others }: { hit: ModrinthHit; others: boolean }) {
  const loader = loaderTag(hit);
  return (
    <div className="mp-tags">
      {loader && <span className="mp-tag mp-tag-loader">{loader}</span>}
      {versionTags(hit).map((v) => (
        <span key={v} className="mp-tag mp-tag-version">
          {v}
        </span>
      ))}
      {others &&
        plainTags(hit)
          .slice(0, 4)
          .map((t) => (
            <span key={t} className="mp-tag">
              {t}
            </span>
          ))}
    </div>
  );
}

export function ProjectCard({ hit, onOpen }: { hit: ModrinthHit; onOpen: () => void }) {
  const [preview, setPreview] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  return (
    <div
      className="mp-card"
      role="button"
      tabIndex={0}
      aria-label={hit.title}
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.key === 'Enter') onOpen();
      }}
      onMouseEnter={() => {
        stop();
        timer.current = setTimeout(() => setPreview(true), PREVIEW_DELAY_MS);
      }}
      onMouseLeave={() => {
        stop();
        setPreview(false);
      }}
    >
      {hit.icon_url && <img className="mp-icon" src={hit.icon_url} width={64} height={64} alt="" />}
      <div className="mp-card-text">
        <div className="mp-card-title">{hit.title}</div>
        <p className="mp-card-description">{hit.description}</p>
        <Tags hit={hit} others />
      </div>
      {preview && (
        <div className="mp-preview" role="tooltip">
          {hit.icon_url && <img className="mp-icon" src={hit.icon_url} width={64} height={64} alt="" />}
          <div className="mp-card-title">{hit.title}</div>
          <p>{hit.description}</p>
          <Tags hit={hit} others={false} />
        </div>
      )}
    </div>
  );
}
