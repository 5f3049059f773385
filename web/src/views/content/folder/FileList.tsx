// The rows of the folder manager: a file with its size, compatibility badge and actions, or a file
// being added with its progress bar.
import { Trash2 } from 'lucide-react';
import type { RefObject } from 'react';
import { WholeName } from '../../../ui/WholeName';
import { CompatBadge } from '../compat/CompatDisplay';
import { cachedVerdict, type FileEntry } from '../compat/modCompat';
import { rowKey, type Row } from './rows';
import { BusyButton } from '../../../ui/BusyButton';

export function size(bytes: number): string {
  if (bytes >= 1024 * 1024) return `${(bytes / 1024 / 1024).toFixed(1)} MB`;
  if (bytes >= 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${bytes} B`;
}

export interface FileListProps {
  rows: readonly Row[];
  listRef: RefObject<HTMLUListElement | null>;
  /** The server folder whose cached compatibility verdicts are shown; null for none. */
  compatFolder: string | null;
  /** The file being unpacked, if any: no other can be unpacked meanwhile. */
  extracting: string | null;
  onRename: (name: string) => void;
  onEdit: (name: string) => void;
  onExtract: (name: string) => void;
  onRemove: (entry: FileEntry) => void;
}

export function FileList({ rows, listRef, compatFolder, extracting, onRename, onEdit, onExtract, onRemove }: FileListProps) {
  return (
    <ul className="folder-files" ref={listRef}>
      {rows.map((r) => {
        if (r.kind === 'upload') {
          const u = r.row;
          return (
            <li key={rowKey(r)} data-glide-key={rowKey(r)} className="folder-file folder-uploading">
              <WholeName name={u.name} className="folder-file-name" />
              <span className="folder-file-size">({size(u.size)})</span>
              <span className="folder-upload-bar" role="progressbar" aria-label={`Adding ${u.name}`}>
                <span style={{ animationDuration: `${u.durationMs}ms`, animationDelay: `${u.delayMs}ms` }} />
              </span>
            </li>
          );
        }
        const f = r.entry;
        const verdict = compatFolder ? cachedVerdict(compatFolder, f.name) : undefined;
        return (
          <li key={rowKey(r)} data-glide-key={rowKey(r)} className="folder-file">
            <span className="folder-file-dot" aria-hidden="true" />
            <WholeName name={f.name} className="folder-file-name" />
            {verdict && <CompatBadge result={verdict} />}
            <span className="folder-file-size">{size(f.size_bytes)}</span>
            <span className="folder-file-actions">
              <button type="button" className="button small" onClick={() => onRename(f.name)}>
                Rename
              </button>
              <button type="button" className="button small" onClick={() => onEdit(f.name)}>
                Edit
              </button>
              {f.name.toLowerCase().endsWith('.zip') && (
                <BusyButton className="button small" busy={extracting !== null} onClick={() => onExtract(f.name)}>
                  {extracting === f.name ? 'Extracting...' : 'Extract'}
                </BusyButton>
              )}
              <button
                type="button"
                className="icon-button small"
                title="Remove"
                aria-label={`Remove ${f.name}`}
                onClick={() => onRemove(f)}
              >
                <Trash2 size={14} aria-hidden="true" />
              </button>
            </span>
          </li>
        );
      })}
    </ul>
  );
}
