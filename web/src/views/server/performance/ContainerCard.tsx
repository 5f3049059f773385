// The Performance tab's "Container Mode" card: whether the server runs inside Docker.
import { Box } from 'lucide-react';
import { setDockerEnabled } from '../../../ipc';
import { Panel } from '../../../ui/Panel';
import { useAction } from '../../../ui/useAction';
import { forgeFamily } from './history';

export function ContainerCard(props: {
  folder: string;
  platform: string | null;
  running: boolean;
  docker: boolean;
  setDocker: (on: boolean) => void;
}) {
  const { folder, platform, running, docker, setDocker } = props;
  const forge = forgeFamily(platform);
  const toggle = useAction(async (enabled: boolean) => {
    await setDockerEnabled(folder, enabled);
    setDocker(enabled);
  });
  return (
    <Panel title="Container Mode" icon={<Box size={15} aria-hidden="true" />} className="docker-card">
      <label className="check">
        <input
          type="checkbox"
          data-place="container-mode"
          checked={docker}
          disabled={running || forge}
          aria-disabled={toggle.busy || undefined}
          onChange={(e) => !toggle.busy && void toggle.run(e.target.checked)}
        />
        Run this server inside Docker instead of a plain Java process
      </label>
      <p className="panel-note">
        {forge
          ? 'Not supported yet for Forge/NeoForge servers - only Vanilla, Paper, Spigot, and Fabric.'
          : running
            ? 'Stop the server to change this.'
            : 'Takes effect the next time the server starts. Uses your existing Docker Desktop installation.'}
      </p>
      {toggle.error !== null && <p className="text-danger panel-note">{toggle.error}</p>}
    </Panel>
  );
}
