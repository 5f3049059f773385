// A search over the keys of the server's configuration files, with an editor for a hit's file.
import { useCallback, useEffect, useState } from 'react';
import { buildConfigIndex, type ConfigIndexEntry } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { useStore } from '../../../ui/store';
import { hitCandidates, searchIndex } from './configFiles';
import { FileEditor } from './FileEditor';
import { BusyButton } from '../../../ui/BusyButton';
import './configs.css';

export function ConfigSearchTab() {
  const folder = useStore(selectedServer) || null;
  const [query, setQuery] = useState('');
  const [index, setIndex] = useState<ConfigIndexEntry[]>([]);
  const [scanning, setScanning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<ConfigIndexEntry | null>(null);

  const scan = useCallback(async () => {
    if (!folder) {
      setIndex([]);
      return;
    }
    setScanning(true);
    setError(null);
    try {
      setIndex(await buildConfigIndex(folder));
    } catch (e) {
      setError(String(e));
    } finally {
      setScanning(false);
    }
  }, [folder]);

  useEffect(() => {
    setQuery('');
    void scan();
  }, [scan]);

  if (folder && open) {
    return (
      <FileEditor
        folder={folder}
        heading={open.file}
        candidates={hitCandidates(open.file)}
        onClose={() => setOpen(null)}
        savingLabel="Saving..."
      />
    );
  }
  const hits = searchIndex(index, query);
  return (
    <div className="config-search">
      <div className="config-search-row">
        <input
          className="input mono config-search-field"
          aria-label="Search config keys"
          data-place="config-search"
          placeholder="Search config keys (e.g. spawn-radius, max-players)..."
          autoFocus
          readOnly={scanning}
          aria-disabled={scanning || undefined}
          value={query}
          onChange={(e) => setQuery(e.target.value)}
        />
        <BusyButton
          className="button"
          title="Re-scan config files (e.g. after installing/updating a plugin)"
          busy={scanning}
          onClick={() => void scan()}
        >
          {scanning ? 'Scanning...' : 'Rescan'}
        </BusyButton>
      </div>
      <p className="dim">
        Searches YAML and TOML config files by key name ({index.length} keys indexed). Values shown are as written in the file.
      </p>
      {scanning ? (
        <p className="dim">Scanning config files...</p>
      ) : error ? (
        <p className="text-danger">{error}</p>
      ) : query.trim() !== '' && hits.length === 0 ? (
        <p className="dim">No config keys match your search.</p>
      ) : (
        <ul className="config-files">
          {hits.map((h, i) => (
            <li key={`${h.file}:${h.line}:${i}`} className="config-file-row">
              <span className="mono">
                <span className="dim">{h.file}</span> {h.key}
              </span>
              <span className="dim config-search-value">{h.value}</span>
              <button type="button" className="button small" onClick={() => setOpen(h)}>
                Edit
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
