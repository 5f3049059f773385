// The saved revisions of one configuration file, each with its diff and a revert.
import { History } from 'lucide-react';
import { useState } from 'react';
import { diffConfigRevision, listConfigRevisions, revertConfigRevision, type ConfigRevision } from '../../../ipc';
import { diffLines } from './diff';
import { BusyButton } from '../../../ui/BusyButton';
import './history.css';

export function HistoryPanel({ folder, filePath, onReverted }: { folder: string; filePath: string; onReverted: () => void }) {
  const [open, setOpen] = useState(false);
  const [revisions, setRevisions] = useState<ConfigRevision[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [shown, setShown] = useState<string | null>(null);
  const [diff, setDiff] = useState('');
  const [reverting, setReverting] = useState(false);

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      setRevisions(await listConfigRevisions(folder, filePath));
    } catch (e) {
      setError(String(e));
    } finally {
      setLoading(false);
    }
  };

  const toggle = () => {
    setShown(null);
    setOpen((o) => !o);
    if (!open) void load();
  };

  const showDiff = async (id: string) => {
    if (shown === id) {
      setShown(null);
      return;
    }
    setShown(id);
    setDiff('Loading...');
    try {
      setDiff(await diffConfigRevision(folder, id));
    } catch (e) {
      setDiff(String(e));
    }
  };

  const revert = async (id: string) => {
    setReverting(true);
    setError(null);
    try {
      await revertConfigRevision(folder, id);
      onReverted();
      await load();
    } catch (e) {
      setError(String(e));
    } finally {
      setReverting(false);
    }
  };

  return (
    <div className="config-history">
      <button type="button" className="button" onClick={toggle}>
        <History size={15} aria-hidden="true" />
        {open ? 'Hide history' : 'View history'}
      </button>
      {open && (
        <div className="config-history-body">
          <p className="dim">
            Only shows changes saved through Kettleway&apos;s own editor - an edit made outside the app won&apos;t appear here.
          </p>
          {loading && <p className="dim">Loading...</p>}
          {error && <p className="text-danger">{error}</p>}
          {!loading && revisions.length === 0 && <p className="dim">No saved revisions yet.</p>}
          <ul className="config-history-list">
            {revisions.map((r) => (
              <li key={r.id}>
                <div className="config-history-row">
                  <span>{new Date(r.saved_unix * 1000).toLocaleString()}</span>
                  <span className="config-history-actions">
                    <button type="button" className="button small" onClick={() => void showDiff(r.id)}>
                      {shown === r.id ? 'Hide diff' : 'View diff'}
                    </button>
                    <BusyButton className="button small" busy={reverting} onClick={() => void revert(r.id)}>
                      Revert to this
                    </BusyButton>
                  </span>
                </div>
                {shown === r.id && (
                  <div className="config-diff">
                    {diffLines(diff).map((l, i) => (
                      <div key={i} className={`config-diff__line config-diff__line--${l.kind}`}>
                        <span className="config-diff__gutter">{l.kind === 'add' ? '+' : l.kind === 'del' ? '-' : ''}</span>
                        <code className="config-diff__code">{l.text || ' '}</code>
                      </div>
                    ))}
                  </div>
                )}
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}
