// The Server page's Performance tab: live and stored CPU, memory and TPS of the selected server,
// and the settings that shape its performance (memory, JVM flags, world tuning, container mode).
// Each card is its own component; the settings come from one data hook, the history from another.
import { useState } from 'react';
import { selectedServer, serverRunning } from '../../../shell/state/stores';
import { NoServerPlaceholder } from '../../../ui/NoServerPlaceholder';
import { useStore } from '../../../ui/store';
import { useStatsPoller } from '../statsPoller';
import { useSystemSpecs } from '../systemSpecs';
import { ContainerCard } from './ContainerCard';
import { HistoryCards } from './HistoryCards';
import { MemoryCard } from './MemoryCard';
import { PresetsCard } from './PresetsCard';
import { RestartPrompt } from './RestartPrompt';
import { TuningCard } from './TuningCard';
import { useMetricsHistory } from './useMetricsHistory';
import { usePerformanceSettings } from './usePerformanceSettings';
import './performance.css';

export { TPS_UNAVAILABLE } from './HistoryCards';
export { HISTORY_REFRESH_MS } from './useMetricsHistory';

export function PerformanceTab() {
  const folder = useStore(selectedServer) || null;
  const running = useStore(serverRunning) && folder !== null;
  const specs = useSystemSpecs();
  const live = useStatsPoller(folder, running);
  const history = useMetricsHistory(folder);
  const settings = usePerformanceSettings(folder);
  const [prompt, setPrompt] = useState(false);

  if (!folder) return <NoServerPlaceholder />;

  const offerRestart = () => {
    if (serverRunning.get()) setPrompt(true);
  };
  const { entries } = settings;

  return (
    <div className="performance-tab">
      {!running && <div className="panel notice-card">Server isn't running. Start it from the Overview page to see live stats.</div>}

      <div className="perf-settings">
        {settings.ramMb !== null && (
          <MemoryCard
            folder={folder}
            running={running}
            memory={live.latest?.memory_mb ?? null}
            ramMb={settings.ramMb}
            setRamMb={settings.setRamMb}
            totalMb={settings.totalMb}
            offerRestart={offerRestart}
          />
        )}
        <PresetsCard
          folder={folder}
          platform={settings.platform}
          preset={settings.preset}
          setPreset={settings.setPreset}
          offerRestart={offerRestart}
        />
      </div>

      <HistoryCards history={history} live={live} running={running} ramMb={settings.ramMb} specs={specs} />

      {entries !== null && entries.length > 0 && (
        <TuningCard folder={folder} entries={entries} setEntries={settings.setEntries} offerRestart={offerRestart} />
      )}

      {settings.dockerAvailable && (
        <ContainerCard
          folder={folder}
          platform={settings.platform}
          running={running}
          docker={settings.docker}
          setDocker={settings.setDocker}
        />
      )}

      <RestartPrompt folder={folder} open={prompt} onClose={() => setPrompt(false)} />
    </div>
  );
}
