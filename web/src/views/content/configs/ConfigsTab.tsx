// The plugin configuration files under plugins/, each opened in a text editor with its history.
import { useEffect, useState } from 'react';
import { listPluginConfigs, type PluginConfigFile } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { useStore } from '../../../ui/store';
import { HistoryPanel } from '../../world/public';
import { fileSizeText, locatePluginConfig } from './configFiles';
import { FileEditor } from './FileEditor';
import './configs.css';

export function ConfigsTab() {
  const folder = useStore(selectedServer) || null;
  const [files, setFiles] = useState<PluginConfigFile[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [open, setOpen] = useState<string | null>(null);
  const [generation, setGeneration] = useState(0);

  useEffect(() => {
    if (!folder) {
      setFiles([]);
      return;
    }
    let live = true;
    setLoading(true);
    setError(null);
    listPluginConfigs(folder)
      .then(
        (list) => live && setFiles(list),
        (e) => live && setError(String(e)),
      )
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [folder]);

  if (folder && open !== null) {
    return (
      <FileEditor
        folder={folder}
        heading={open}
        candidates={[locatePluginConfig(open)]}
        onClose={() => setOpen(null)}
        savingLabel="Saving…"
        generation={generation}
      >
        <HistoryPanel folder={folder} filePath={`plugins/${open}`} onReverted={() => setGeneration((g) => g + 1)} />
      </FileEditor>
    );
  }
  if (loading) return <p className="dim">Loading config files…</p>;
  if (error) return <p className="text-danger">{error}</p>;
  if (files.length === 0) return <p className="dim">No plugin config files found. Install some plugins first.</p>;
  return (
    <ul className="config-files">
      {files.map((f) => (
        <li key={f.relative_path} className="config-file-row">
          <span className="mono">{f.relative_path}</span>
          <span className="dim">{fileSizeText(f.size_bytes)}</span>
          <button type="button" className="button small" onClick={() => setOpen(f.relative_path)}>
            Edit
          </button>
        </li>
      ))}
    </ul>
  );
}
