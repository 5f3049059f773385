// The Marketplace's Updates tab: the update check on demand, the weekly scan's switch and findings,
// and applying one update.
import { useEffect, useState } from 'react';
import { checkPluginUpdates, getServerInfo, getUpdateDigestStatus, setUpdateDigestEnabled, updatePlugin } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { useStore } from '../../../ui/store';
import { selectedServer } from '../../../shell/state/stores';
import { availableText, isAvailableUpdate, lastScanText, resultRows, type PluginUpdateInfo, type UpdateDigestEntry } from './updates';
import { BusyButton } from '../../../ui/BusyButton';
import './updates.css';

function Target({ name, version }: { name: string | null; version: string | null }) {
  return (
    <>
      {name && <span className="upd-name">{name}</span>}
      {version && <span className="upd-version">→ {version}</span>}
    </>
  );
}

export function UpdatesView() {
  const folder = useStore(selectedServer);
  const [results, setResults] = useState<PluginUpdateInfo[]>([]);
  const [manualDone, setManualDone] = useState(false);
  const [scanning, setScanning] = useState(false);
  const [checkError, setCheckError] = useState<string | null>(null);
  const [weekly, setWeekly] = useState(false);
  const [saving, setSaving] = useState(false);
  const [switchError, setSwitchError] = useState<string | null>(null);
  const [cached, setCached] = useState<UpdateDigestEntry[]>([]);
  const [lastScan, setLastScan] = useState<number | null>(null);
  const [updating, setUpdating] = useState<ReadonlySet<string>>(new Set());

  useEffect(() => {
    setResults([]);
    setManualDone(false);
    setCached([]);
    setLastScan(null);
    setWeekly(false);
    if (!folder) return;
    let live = true;
    // A failure is not shown: the view starts empty.
    getUpdateDigestStatus(folder).then((s) => {
      if (!live) return;
      setWeekly(s.enabled);
      setCached(s.cached_updates);
      setLastScan(s.last_check_unix);
    }, logFailure('reading the weekly scan status'));
    return () => {
      live = false;
    };
  }, [folder]);

  const toggleWeekly = async (on: boolean) => {
    if (!folder) return;
    setSaving(true);
    setSwitchError(null);
    try {
      await setUpdateDigestEnabled(folder, on);
      setWeekly(on);
    } catch (e) {
      setSwitchError(String(e));
    } finally {
      setSaving(false);
    }
  };

  const check = async () => {
    if (!folder) return;
    setScanning(true);
    setCheckError(null);
    try {
      const info = await getServerInfo(folder);
      setResults(await checkPluginUpdates(folder, info.version ?? '', info.platform ?? ''));
      setManualDone(true);
    } catch (e) {
      setCheckError(String(e));
    } finally {
      setScanning(false);
    }
  };

  const patch = (filename: string, change: Partial<PluginUpdateInfo>) =>
    setResults((list) => list.map((r) => (r.filename === filename ? { ...r, ...change } : r)));

  const update = async (row: PluginUpdateInfo) => {
    if (!folder || !row.project_id || !row.latest_version) return;
    setUpdating((s) => new Set(s).add(row.filename));
    try {
      await updatePlugin(folder, row.project_id, row.latest_version, row.filename);
      patch(row.filename, { update_available: false, error: null });
    } catch (e) {
      patch(row.filename, { error: String(e) });
    } finally {
      setUpdating((s) => {
        const next = new Set(s);
        next.delete(row.filename);
        return next;
      });
    }
  };

  const rows = resultRows(results);
  const showResults = results.some(isAvailableUpdate) || results.some((r) => r.error);
  return (
    <div className="updates-view">
      <section className="view-card" aria-label="Automatic Weekly Scans">
        <header className="view-card-header">
          <h2>Automatic Weekly Scans</h2>
        </header>
        <label className="upd-switch">
          <input
            type="checkbox"
            checked={weekly}
            disabled={!folder}
            aria-disabled={saving || undefined}
            onChange={(e) => !saving && void toggleWeekly(e.target.checked)}
          />
          Scan for updates automatically once a week
        </label>
        {switchError && <p className="text-danger">{switchError}</p>}
        {!manualDone && lastScan !== null && <p className="upd-dim">{lastScanText(lastScan, cached.length)}</p>}
      </section>
      <div className="upd-actions">
        <BusyButton className="button primary" busy={scanning} disabled={!folder} onClick={() => void check()}>
          {scanning ? 'Scanning...' : 'Check for Updates'}
        </BusyButton>
        {results.length > 0 && <span className="upd-dim">{availableText(results)}</span>}
      </div>
      {checkError && <p className="text-danger">{checkError}</p>}
      {!manualDone && results.length === 0 && !scanning && !checkError && cached.length === 0 && (
        <p className="upd-dim">Click "Check for Updates" to scan installed plugins and mods.</p>
      )}
      {!manualDone && cached.length > 0 && (
        <section className="view-card" aria-label="From the last automatic scan">
          <p className="upd-dim">
            From the last automatic scan - click "Check for Updates" above for exact current versions before applying any of these.
          </p>
          <ul className="upd-rows">
            {cached.map((c) => (
              <li key={c.filename} className="upd-row">
                <span className="upd-file">{c.filename}</span>
                <Target name={c.project_name} version={c.latest_version} />
              </li>
            ))}
          </ul>
        </section>
      )}
      {showResults && (
        <section className="view-card" aria-label="Results">
          <ul className="upd-rows">
            {rows.map((r) => (
              <li key={r.filename} className="upd-row">
                <span className="upd-file">{r.filename}</span>
                {r.match_confidence === 'fuzzy' && <span className="upd-fuzzy">fuzzy match</span>}
                <Target name={r.project_name} version={r.latest_version} />
                {r.error && <span className="text-danger upd-error">{r.error}</span>}
                {r.update_available && r.project_id && (
                  <BusyButton className="button small upd-button" busy={updating.has(r.filename)} onClick={() => void update(r)}>
                    {updating.has(r.filename) ? 'Updating...' : 'Update'}
                  </BusyButton>
                )}
              </li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}
