// The World & Files page's Files tab: the server folder's sub-folders (the program's own left out),
// a new one on request, and the files of the chosen one.
import { useCallback, useEffect, useRef, useState } from 'react';
import { BusyButton, useFocusAfter } from '../../../ui/BusyButton';
import { createServerFolder, listServerFolders } from '../../../ipc';
import { selectedServer } from '../../../shell/state/stores';
import { Card } from '../../../ui/Card';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { announce } from '../../../ui/announce';
import { ContentFolderManager } from '../../content/public';
import './files.css';
import { ActionForm } from '../../../ui/ActionForm';

/**
 * Whether a folder is the program's own (its configuration history, backups, caches): such a
 * folder is left out of the list, so that the tab never opens on it with its "Delete All", nor
 * offers Rename beside its archives (a renamed backup would leave the Backups page's list unsaid).
 */
function isProgramFolder(name: string): boolean {
  return name === 'backups' || name.startsWith('.kettleway') || name.startsWith('kettleway-');
}

export function FilesTab() {
  const folder = useStore(selectedServer) || null;
  const [folders, setFolders] = useState<string[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const [error, setError] = useState<string | null>(null);
  // Made, the folder leaves the name field empty and Create Folder disabled: the focus goes to the field, for the next.
  const nameField = useRef<HTMLInputElement>(null);
  useFocusAfter(creating, () => nameField.current);

  const load = useCallback(
    async (prefer?: string) => {
      if (!folder) return;
      const list = (await listServerFolders(folder)).filter((name) => !isProgramFolder(name));
      setFolders(list);
      setChosen((prev) => {
        const want = prefer ?? prev;
        return want && list.includes(want) ? want : (list[0] ?? null);
      });
    },
    [folder],
  );

  useEffect(() => {
    load().catch((e) => setError(String(e)));
  }, [load]);

  if (!folder) return <NoServerPlaceholder />;

  const create = async () => {
    const n = name.trim();
    setCreating(true);
    setError(null);
    try {
      await createServerFolder(folder, n);
      await load(n);
      // Emptied once the list shows the folder: Create Folder, disabled then, keeps the focus till the end.
      setName('');
      announce(`Folder "${n}" created.`);
    } catch (e) {
      setError(String(e));
      announce(String(e));
    } finally {
      setCreating(false);
    }
  };

  return (
    <div className="world-files">
      <p className="dim">
        Create custom folders for mods that need their own directory (a config folder, a scripts folder, etc.), then drag files into
        whichever one you select below.
      </p>
      <Card title="Folder" label="Folder">
        <ActionForm className="wf-row" onSubmit={() => name.trim() !== '' && void create()}>
          {folders.length === 0 ? (
            <p className="dim">No folders yet</p>
          ) : (
            <select className="input" aria-label="Folder" value={chosen ?? ''} onChange={(e) => setChosen(e.target.value)}>
              {folders.map((f) => (
                <option key={f} value={f}>
                  {f}
                </option>
              ))}
            </select>
          )}
          <input
            ref={nameField}
            className="input"
            aria-label="New folder name"
            placeholder="New folder name"
            value={name}
            onChange={(e) => setName(e.target.value)}
          />
          <BusyButton type="submit" className="button" busy={creating} disabled={name.trim() === ''}>
            Create Folder
          </BusyButton>
        </ActionForm>
        {error && <p className="text-danger">{error}</p>}
      </Card>
      {chosen && (
        <ContentFolderManager
          key={chosen}
          title={`Files in "${chosen}"`}
          description={`Drag and drop files into the server's ${chosen}/ folder.`}
          subdir={chosen}
          compat={false}
        />
      )}
    </div>
  );
}
