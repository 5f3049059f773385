// The creation wizard: a new Minecraft server from a platform, a modpack or a recipe, or a new
// Rust server. It gives the new server its memory and templates, selects it and opens it.
import { useEffect, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import { pushNotice } from '../../shell/notices/notices';
import { activeGame } from '../../shell/state/stores';
import { PageHeader } from '../../ui/PageHeader';
import { useStore } from '../../ui/store';
import { AdoptServerButton } from '../servers/public';
import {
  createFromModpack,
  createFromPlatform,
  createRust,
  openServer,
  type Created,
  type NewServerSettings,
  type Placement,
} from './creation';
import { ModpackMode } from './modpack/ModpackMode';
import { useModpackChoice } from './modpack/useModpackChoice';
import { PlatformMode, usePlatformChoice } from './PlatformMode';
import { RecipeMode } from './RecipeMode';
import { MODES, WORLD_TEMPLATES, defaultMemory, storedMemory, type WizardMode } from './rules';
import { CreateFooter, CreationOverlay, MemoryCard, NameLocationCard, TemplateCard, useMemory, type Location } from './SharedCards';
import { useWizardSetup } from './useWizardSetup';
import './wizard.css';

/**
 * A creation that may outlive the overlay: it runs on while the overlay is hidden, and its
 * server still opens when it is ready. `running` lasts until it has ended, however it ends.
 */
function useCreation(clearProgress: () => void) {
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [running, setRunning] = useState(false);
  const [overlay, setOverlay] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  const run = async (work: () => Promise<Created>) => {
    setCreating(true);
    setRunning(true);
    setOverlay(true);
    setError(null);
    clearProgress();
    try {
      const created = await work();
      created.failures.forEach((f) => pushNotice('error', f));
      openServer(created.folder, navigate);
    } catch (e) {
      if (shown.current) setError(String(e));
    } finally {
      clearProgress();
      if (shown.current) {
        setCreating(false);
        setRunning(false);
        setOverlay(false);
      }
    }
  };
  const hide = () => {
    setOverlay(false);
    setCreating(false);
  };
  return { creating, running, overlay, error, run, hide };
}

export function WizardPage() {
  const game = useStore(activeGame);
  const setup = useWizardSetup();
  const [mode, setMode] = useState<WizardMode>('platform');
  const platform = usePlatformChoice();
  const modpack = useModpackChoice();
  const [picked, setPicked] = useState<string | null>(null);
  const [name, setName] = useState('');
  const [accepted, setAccepted] = useState(false);
  const memory = useMemory(defaultMemory(null));
  const [templateId, setTemplateId] = useState('');
  const creation = useCreation(setup.clearProgress);

  const { totalMb } = setup;
  const resetMemory = memory.setMemory;
  useEffect(() => {
    if (totalMb !== null) resetMemory(defaultMemory(totalMb));
    // Only the machine's memory arriving sets the starting value.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [totalMb]);

  const location: Location = { name, setName, parent: picked ?? setup.defaultParent, setPicked };
  const placement = (): Placement => ({ parentFolder: location.parent ?? '', name });
  const settings = (properties: NewServerSettings['properties']): NewServerSettings => ({
    properties,
    memoryMb: storedMemory(memory.memory, totalMb),
    templateId: templateId || null,
  });
  const placed = !!location.parent && name.trim() !== '' && !creation.creating;

  const platformReady = platform.platform !== null && platform.version !== '';
  const modpackReady = modpack.chosen !== null && modpack.versionId !== null;
  const ready = mode === 'platform' ? platformReady : modpackReady;

  const create = () => {
    if (mode === 'platform' && platform.platform) {
      const properties = WORLD_TEMPLATES.find((t) => t.id === platform.world)?.properties ?? [];
      const [p, v] = [platform.platform, platform.version];
      void creation.run(() => createFromPlatform(p, v, placement(), settings(properties)));
    } else if (mode === 'modpack' && modpack.chosen && modpack.versionId) {
      const [p, v] = [modpack.chosen.project_id, modpack.versionId];
      void creation.run(() => createFromModpack(p, v, placement(), settings([])));
    }
  };

  const sharedCards = (
    <>
      <NameLocationCard location={location} eula={{ accepted, set: setAccepted }} />
      <MemoryCard memory={memory} totalMb={totalMb} />
      <TemplateCard templates={setup.templates} chosen={templateId} choose={setTemplateId} />
      <CreateFooter
        enabled={ready && placed && accepted}
        creating={creation.creating}
        onCreate={create}
        progress={creation.running ? setup.progress : null}
        error={creation.error}
      />
    </>
  );

  return (
    <section className="view wizard">
      <PageHeader title="Create New Server" />
      {game === 'minecraft' && (
        <p className="view-note wiz-adopt">
          Already have a server folder? <AdoptServerButton />
        </p>
      )}
      {game === 'rust' && (
        <>
          <NameLocationCard
            location={location}
            placeholder="MyRustServer"
            note="Installs the latest RustDedicated build via SteamCMD - no Steam account needed. This can take a while on first install."
          />
          <CreateFooter
            enabled={placed}
            creating={creation.creating}
            onCreate={() => void creation.run(() => createRust(placement()))}
            progress={creation.running ? setup.progress : null}
            error={creation.error}
          />
        </>
      )}
      {game === 'minecraft' && (
        <>
          <div className="wiz-modes" role="group" aria-label="Mode">
            {MODES.map(([key, label]) => (
              <button
                key={key}
                type="button"
                className={`button${mode === key ? ' primary' : ''}`}
                aria-pressed={mode === key}
                onClick={() => setMode(key)}
              >
                {label}
              </button>
            ))}
          </div>
          {mode === 'platform' && <PlatformMode choice={platform} />}
          {mode === 'modpack' && <ModpackMode choice={modpack} />}
          {mode === 'recipe' && <RecipeMode location={location} progress={setup.progress} clearProgress={setup.clearProgress} />}
          {mode !== 'recipe' && ready && sharedCards}
        </>
      )}
      <CreationOverlay open={creation.overlay} progress={setup.progress} onHide={creation.hide} />
    </section>
  );
}
