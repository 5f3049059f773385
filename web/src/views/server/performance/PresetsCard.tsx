// The Performance tab's "Performance Presets" card: the JVM flags passed at launch.
import { Zap } from 'lucide-react';
import { useState } from 'react';
import { setJvmFlagPreset } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { Panel } from '../../../ui/Panel';
import { presetAvailable } from './history';
import { announce } from '../../../ui/announce';

const PRESET_TIP =
  "Vorel's flags are tuned for Paper (and Paper-family forks like Purpur/Spigot), not applicable to this server's platform.";

export function PresetsCard(props: {
  folder: string;
  platform: string | null;
  preset: string;
  setPreset: (p: string) => void;
  offerRestart: () => void;
}) {
  const { folder, platform, preset, setPreset, offerRestart } = props;
  const [saved, setSaved] = useState(false);
  const paperFamily = presetAvailable(platform);

  // A failed save shows nothing: the button stays marked and "Saved." stays hidden.
  const choose = (value: string) => {
    setPreset(value);
    setSaved(false);
    setJvmFlagPreset(folder, value).then(() => {
      setSaved(true);
      announce('Saved.');
      offerRestart();
    }, logFailure('saving the JVM flag preset'));
  };

  return (
    <Panel title="Performance Presets" icon={<Zap size={15} aria-hidden="true" />} className="presets-card">
      <p className="panel-text">Extra JVM/GC flags passed at launch, on top of -Xmx/-Xms. Takes effect next restart.</p>
      <div className="preset-buttons" data-place="jvm-flags">
        <button
          type="button"
          className={`button${preset === 'default' ? ' primary' : ''}`}
          aria-pressed={preset === 'default'}
          onClick={() => choose('default')}
        >
          Default
        </button>
        <button
          type="button"
          className={`button${preset === 'vorel' ? ' primary' : ''}`}
          aria-pressed={preset === 'vorel'}
          disabled={!paperFamily}
          title={paperFamily ? undefined : PRESET_TIP}
          onClick={() => choose('vorel')}
        >
          Vorel's Flags (G1GC)
        </button>
        {saved && <span className="saved">Saved.</span>}
      </div>
      {!paperFamily && (
        <p className="panel-note">
          Vorel's flags are Paper-specific (G1GC tuning validated against Paper's tick scheduling), not available for{' '}
          {platform ?? 'this platform'}.
        </p>
      )}
    </Panel>
  );
}
