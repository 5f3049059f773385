// The pieces of the compatibility display that the Mods folder manager shows.
import { Modal } from '../../../ui/Modal';
import { compatProgressText, type ModCompatResult } from './modCompat';
import './compat.css';

export const COMPAT_LABELS: Record<string, string> = { compatible: 'Compatible', incompatible: 'Incompatible', unknown: 'Unknown' };

export function CompatBadge({ result }: { result: ModCompatResult }) {
  return (
    <span className={`compat-badge compat-${result.status}`} title={result.detail}>
      {COMPAT_LABELS[result.status] ?? result.status}
    </span>
  );
}

export function CompatProgress({ progress }: { progress: readonly [number, number] | null }) {
  if (!progress) return null;
  return (
    <p className="compat-progress" role="status">
      {compatProgressText(progress[0], progress[1])}
    </p>
  );
}

export function IncompatibleModsDialog({ results, onDismiss }: { results: readonly ModCompatResult[]; onDismiss: () => void }) {
  return (
    <Modal open={results.length > 0} title={results.length > 1 ? 'Incompatible mods' : 'Incompatible mod'} onClose={onDismiss}>
      <div className="compat-list">
        {results.map((r, i) => (
          <p key={`${r.filename}-${i}`}>
            <strong>{r.filename}</strong>
            <br />
            {r.detail}
          </p>
        ))}
      </div>
      <div className="dialog-actions">
        <button type="button" className="button primary" onClick={onDismiss}>
          Got it
        </button>
      </div>
    </Modal>
  );
}
