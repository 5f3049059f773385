// The Server page's Automations tab: scheduled restarts, scheduled console commands, the rule
// editor and list, the automation engine's recent runs, and fleet rules across servers. Each card
// is its own component with its own data hook.
import { useEffect, useState } from 'react';
import { getSavedServerFolder } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { FleetCard } from './FleetCard';
import { RecentRunsCard } from './RecentRunsCard';
import { RestartCard } from './RestartCard';
import { RulesCards } from './RulesCards';
import { ScheduledCommandsCard } from './ScheduledCommandsCard';
import '../../../ui/card.css';
import './automations.css';

const INTRO =
  "Visual IF/THEN rules for this server - e.g. give a new player a starter kit, or stop the server and back it up once it's sat empty for a while. Checked by the same log watcher that already drives Notifications and Discord pings, so there's nothing extra to run.";

export function AutomationsTab() {
  const [folder, setFolder] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    getSavedServerFolder().then((f) => live && setFolder(f), logFailure('reading the selected server'));
    return () => {
      live = false;
    };
  }, []);

  return (
    <div className="automations-tab">
      <p className="automations-intro">{INTRO}</p>
      {folder && <RestartCard folder={folder} />}
      {folder && <ScheduledCommandsCard folder={folder} />}
      <div className="automations-grid">
        {folder && <RulesCards folder={folder} />}
        {folder && <RecentRunsCard folder={folder} />}
        <FleetCard />
      </div>
    </div>
  );
}
