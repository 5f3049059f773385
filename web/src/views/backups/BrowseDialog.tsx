// What a backup holds, dimension by dimension, beside the world on disk now.
import { useEffect, useState } from 'react';
import { getBackupInfo, getWorldInfo, type BackupContents, type BackupEntry, type WorldInfo } from '../../ipc';
import { Modal } from '../../ui/Modal';
import { sizeText, timeText } from './format';

export function BrowseDialog({ folder, entry, onClose }: { folder: string; entry: BackupEntry; onClose: () => void }) {
  const [contents, setContents] = useState<BackupContents | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [world, setWorld] = useState<WorldInfo | null>(null);

  useEffect(() => {
    let live = true;
    getBackupInfo(folder, entry.filename).then(
      (c) => live && setContents(c),
      (e) => live && setError(String(e)),
    );
    getWorldInfo(folder).then(
      (w) => live && setWorld(w),
      () => live && setWorld(null),
    );
    return () => {
      live = false;
    };
  }, [folder, entry.filename]);

  const inBackup = new Set(contents?.dimensions.map((d) => d.name));
  return (
    <Modal open title={`Browse: ${timeText(entry.created_unix)}`} onClose={onClose} size="large">
      {error ? (
        <p className="text-danger">{error}</p>
      ) : !contents ? (
        <p className="dim">Reading backup contents...</p>
      ) : (
        <div className="backups-browse">
          <p className="dim">
            What&apos;s inside this backup, compared to the current world on disk. Backups only ever contain world data, not
            server.properties or mods/plugins, so those aren&apos;t part of the comparison.
          </p>
          <div className="backups-browse-row">
            <strong>Total size</strong>
            <span>
              {sizeText(contents.total_size_bytes)}
              {world && ` (current: ${sizeText(world.world_size_bytes)})`}
            </span>
          </div>
          {contents.dimensions.map((d) => (
            <div key={d.name} className="backups-browse-row">
              <span>{d.name}</span>
              <span>
                {sizeText(d.uncompressed_size_bytes)} · {d.file_count} {d.file_count === 1 ? 'file' : 'files'}
                {world && !world.dimensions.includes(d.name) && <span className="text-danger"> · not in current world</span>}
              </span>
            </div>
          ))}
          {world?.dimensions
            .filter((name) => !inBackup.has(name))
            .map((name) => (
              <div key={name} className="backups-browse-row dim">
                <span>{name}</span>
                <span>not in this backup</span>
              </div>
            ))}
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
