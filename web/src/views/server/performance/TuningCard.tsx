// The Performance tab's "World Tuning" card: the server.properties settings that weigh most on the
// server's load, moved on sliders and saved together.
import { SlidersHorizontal } from 'lucide-react';
import { useState } from 'react';
import { setServerProperties, type PropertyEntry } from '../../../ipc';
import { Panel } from '../../../ui/Panel';
import { useAction } from '../../../ui/useAction';
import { TUNING, tuningValue } from './history';
import { BusyButton } from '../../../ui/BusyButton';
import { announce } from '../../../ui/announce';

export function TuningCard(props: {
  folder: string;
  entries: PropertyEntry[];
  setEntries: (update: (list: PropertyEntry[] | null) => PropertyEntry[] | null) => void;
  offerRestart: () => void;
}) {
  const { folder, entries, setEntries, offerRestart } = props;
  const [saved, setSaved] = useState(false);
  const save = useAction(async () => {
    setSaved(false);
    try {
      await setServerProperties(folder, entries);
    } catch (e) {
      announce(String(e));
      throw e;
    }
    setSaved(true);
    announce('Saved.');
    offerRestart();
  });
  const rows = TUNING.filter((row) => entries.some((e) => e.key === row.key));

  const move = (key: string, value: number) => {
    setEntries((list) => list?.map((e) => (e.key === key ? { key, value: String(value) } : e)) ?? null);
    setSaved(false);
  };

  return (
    <Panel title="World Tuning" icon={<SlidersHorizontal size={15} aria-hidden="true" />} className="tuning-card">
      <p className="panel-text">Backed by server.properties. Takes effect next restart.</p>
      {rows.map((row, i) => {
        const value = tuningValue(entries.find((e) => e.key === row.key)?.value ?? '', row.min);
        return (
          <div key={row.key} className="tuning-row">
            <div className="tuning-label">
              {row.label}: <strong>{value}</strong>
            </div>
            <input
              type="range"
              aria-label={row.label}
              data-place={i === 0 ? 'world-tuning' : undefined}
              min={row.min}
              max={row.max}
              step={1}
              value={value}
              onChange={(e) => move(row.key, Number(e.target.value))}
            />
            <p className="tuning-hint">{row.hint}</p>
          </div>
        );
      })}
      <div className="tuning-actions">
        <BusyButton className="button primary" busy={save.busy} onClick={() => void save.run()}>
          {save.busy ? 'Saving...' : 'Save'}
        </BusyButton>
        {saved && <span className="saved"> Saved.</span>}
        {save.error !== null && <span className="text-danger">{save.error}</span>}
      </div>
    </Panel>
  );
}
