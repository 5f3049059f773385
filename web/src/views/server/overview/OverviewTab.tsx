// The Server page's Overview tab: whether the selected server runs and for how long, what it uses,
// who is on it, and the settings most often changed. Each card is its own component; the values
// they share come from one data hook.
import { Server } from 'lucide-react';
import { useNavigate } from 'react-router';
import { activeGame, gameLabel, selectedServer, serverBooting, serverRunning } from '../../../shell/state/stores';
import { useStore } from '../../../ui/store';
import { LiveCharts } from './LiveCharts';
import { PlayersCard } from './PlayersCard';
import { QuickSettingsCard } from './QuickSettingsCard';
import { StatusCard } from './StatusCard';
import { useServerOverview } from './useServerOverview';
import './overview.css';

export { BOOT_HINT, BOOT_HINT_MS } from './StatusCard';
export { LOADING_MIN_MS, resetOverviewMemory } from './useServerOverview';

function NoServerCard() {
  const game = useStore(activeGame);
  const navigate = useNavigate();
  return (
    <div className="panel placeholder-card">
      <Server size={28} aria-hidden="true" className="placeholder-icon" />
      <p>{game ? `No ${gameLabel(game)} server selected.` : 'No server selected.'}</p>
      <button type="button" className="button primary" onClick={() => navigate('/all-servers', { state: { addServer: true } })}>
        Choose or create a server
      </button>
    </div>
  );
}

export function OverviewTab() {
  const folder = useStore(selectedServer) || null;
  const running = useStore(serverRunning) && folder !== null;
  const booting = useStore(serverBooting) && folder !== null;
  const overview = useServerOverview(folder);

  if (!folder) return <NoServerCard />;
  return (
    <div className="overview-tab">
      <StatusCard folder={folder} overview={overview} running={running} booting={booting} />
      <div className="chart-row">
        <LiveCharts folder={folder} running={running} loading={overview.loading} ramMb={overview.ramMb} />
        <PlayersCard running={running} loading={overview.loading} />
      </div>
      <QuickSettingsCard folder={folder} quick={overview.quick} setQuick={overview.setQuick} />
    </div>
  );
}
