// Content, tab "AI Generator": a server.properties file or a starter plugin written by the model
// for the server selected when the tab opened, previewed, and saved only where the user confirms.
import { useEffect, useState } from 'react';
import { Link } from 'react-router';
import {
  generateConfig,
  generatePlugin,
  getGameType,
  getSavedServerFolder,
  getServerInfo,
  getServerProperties,
  pickSavePath,
  rescanServerContext,
  setServerProperties,
  writeGeneratedFile,
  writeTextFile,
  type GeneratedPlugin,
  type ServerInfo,
} from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { useKeptState } from '../../../shell/state/viewState';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { MinecraftOnlyNotice } from '../../../ui/MinecraftOnly';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';
import { ModelStatusLine, WithConfiguredModel } from '../../settings/public';
import { managedChanges, type ManagedChange } from './managedProperties';
import './generator.css';

const HARM_WARNING = 'This script/file could potentially harm your server.';
const NO_FOLDER_TIP = 'Select a server folder on the Dashboard page first';
const SCAN_DIALOG_MS = 2000;

function LearnMore({ children }: { children: React.ReactNode }) {
  return (
    <details className="gen-learn">
      <summary>What can this do? (Learn more)</summary>
      {children}
    </details>
  );
}

/** "Save As..." for a generated text: the save dialog, then the file written where chosen. */
async function saveAs(name: string, text: string): Promise<string | null> {
  const path = await pickSavePath(name);
  if (path === null) return null;
  await writeTextFile(path, text);
  return `Saved to ${path}`;
}

interface ResultProps {
  code: string;
  folder: string | null;
  saved: string | null;
  onSaveAs: () => void;
  onSaveToServer: () => void;
  children?: React.ReactNode;
}

/** A generated text with its two ways of saving and the last save's notice. */
function GeneratedResult({ code, folder, saved, onSaveAs, onSaveToServer, children }: ResultProps) {
  return (
    <div className="gen-result">
      {children}
      <pre className="gen-preview">{code}</pre>
      <div className="gen-actions">
        <button type="button" className="button" onClick={onSaveAs}>
          Save As...
        </button>
        <button type="button" className="button primary" disabled={!folder} title={folder ? undefined : NO_FOLDER_TIP} onClick={onSaveToServer}>
          Save to Server
        </button>
      </div>
      {saved !== null && <p className="gen-saved">{saved}</p>}
    </div>
  );
}

interface ModeProps {
  folder: string | null;
  info: ServerInfo | null;
}

function ConfigMode({ folder }: ModeProps) {
  const [description, setDescription] = useKeptState('toolGenerator.configDescription', '');
  const [generated, setGenerated] = useKeptState<string | null>('toolGenerator.configGenerated', null);
  const [saved, setSaved] = useKeptState<string | null>('toolGenerator.configSavedMessage', null);
  const [confirming, setConfirming] = useState(false);
  const [changes, setChanges] = useState<ManagedChange[]>([]);
  const [allowed, setAllowed] = useState<ReadonlySet<string>>(new Set());
  const generate = useAction(async (text: string) => setGenerated(await generateConfig(text, folder)));
  const saveAsAction = useAction(async () => {
    if (generated === null) return;
    const message = await saveAs('server.properties', generated);
    if (message !== null) setSaved(message);
  });

  const openSave = async () => {
    if (!folder || generated === null) return;
    const current = await getServerProperties(folder).catch(() => []);
    setChanges(managedChanges(generated, current));
    setAllowed(new Set());
    setConfirming(true);
  };
  const saveToServer = async () => {
    if (!folder || generated === null) return;
    await writeGeneratedFile(folder, 'server.properties', generated);
    const chosen = changes.filter((c) => allowed.has(c.key));
    if (chosen.length > 0) await setServerProperties(folder, chosen.map((c) => ({ key: c.key, value: c.to })));
    setSaved(`Saved to ${folder}/server.properties`);
    setConfirming(false);
  };
  const error = generate.error ?? saveAsAction.error;

  return (
    <>
      <LearnMore>
        <p>
          Describe the settings you want in plain English, and this generates a complete <code>server.properties</code> file for you
          to review and save, including things like PvP, difficulty, player slots, whitelist, view distance, game mode, and any other
          standard property.
        </p>
        <p>
          <strong>Limitations:</strong> it can only produce a single properties file, not plugin configs, datapacks, or multi-file
          setups. Since it's an AI model, it can occasionally get an obscure property name or default value wrong, so you should always
          review the preview before saving, and double-check anything unusual against the official Minecraft wiki if it matters.
        </p>
      </LearnMore>
      <textarea
        className="gen-input"
        aria-label="Describe the settings"
        placeholder="e.g. PvP off, 20 player slots, hard difficulty"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <button
        type="button"
        className="button primary"
        disabled={generate.busy}
        onClick={() => {
          const text = description.trim();
          if (text) void generate.run(text);
        }}
      >
        {generate.busy ? 'Generating...' : 'Generate'}
      </button>
      <GenError text={error} />
      {generated !== null && (
        <GeneratedResult
          code={generated}
          folder={folder}
          saved={saved}
          onSaveAs={() => void saveAsAction.run()}
          onSaveToServer={() => void openSave().catch(logFailure('reading server.properties'))}
        />
      )}
      <ConfirmDialog
        open={confirming}
        title="Overwrite server.properties?"
        confirmLabel="Save to Server"
        onConfirm={saveToServer}
        onClose={() => setConfirming(false)}
      >
        <p className="text-danger">{HARM_WARNING}</p>
        <p>
          This will overwrite <code>server.properties</code> in <code>{folder}</code> with the AI-generated file above. Review it
          carefully before continuing. This action cannot be undone.
        </p>
        {changes.length > 0 && (
          <div className="gen-managed">
            <p>
              Kettleway manages these settings itself and keeps their current values. Tick each one that should change anyway:
            </p>
            {changes.map((c) => (
              <label key={c.key} className="gen-managed-item">
                <input
                  type="checkbox"
                  checked={allowed.has(c.key)}
                  onChange={(e) => {
                    const next = new Set(allowed);
                    if (e.target.checked) next.add(c.key);
                    else next.delete(c.key);
                    setAllowed(next);
                  }}
                />{' '}
                Change <code>{c.key}</code> from <code>{c.from ?? '(not set)'}</code> to <code>{c.to === '' ? '(empty)' : c.to}</code>
              </label>
            ))}
          </div>
        )}
      </ConfirmDialog>
    </>
  );
}

function PluginMode({ folder, info }: ModeProps) {
  const [description, setDescription] = useKeptState('toolGenerator.pluginDescription', '');
  const [generated, setGenerated] = useKeptState<GeneratedPlugin | null>('toolGenerator.pluginGenerated', null);
  const [saved, setSaved] = useKeptState<string | null>('toolGenerator.pluginSavedMessage', null);
  const [vanillaAsk, setVanillaAsk] = useState(false);
  const [confirming, setConfirming] = useState(false);
  const [scanCount, setScanCount] = useState<number | null>(null);
  const generate = useAction(async (text: string) => setGenerated(await generatePlugin(text, folder)));
  const saveAsAction = useAction(async () => {
    if (generated === null) return;
    const message = await saveAs(generated.filename, generated.code);
    if (message !== null) setSaved(message);
  });
  const scan = useAction(async (at: string) => {
    setScanCount(null);
    const [count] = await Promise.all([rescanServerContext(at), new Promise((r) => setTimeout(r, SCAN_DIALOG_MS))]);
    setScanCount(count as number);
  });
  const vanilla = info?.platform === 'Vanilla';
  const error = generate.error ?? saveAsAction.error;

  const start = () => {
    const text = description.trim();
    if (!text) return;
    if (vanilla) setVanillaAsk(true);
    else void generate.run(text);
  };

  return (
    <>
      <LearnMore>
        <p>
          Describe a plugin in plain English, and this generates a single starter Java file containing the main plugin/mod class, event
          registration for the behavior you described, and a plugin.yml/fabric.mod.json/mods.toml snippet. It's meant as a starting
          point you compile and refine yourself, not a finished, tested plugin.
        </p>
        <p>
          If a server folder is selected on the <Link to="/server">Server page</Link>, this scans your server's actual installed jars
          (server jar + plugins/mods folders) for real class names and only generates against those, which is cached to a{' '}
          <code>kettleway-memory.json</code> file in the server folder so repeat generations don't rescan unless the server jar changes.
        </p>
        <p>
          <strong>Limitations:</strong> it works best for small, focused plugins (one clear behavior, a handful of event hooks) such as
          "heal players who eat golden apples," not a full custom game mode or a large multi-feature mod. It's still an AI model
          generating a single file in one pass, so it can't build out a whole project with multiple classes, dependencies, or a build
          system. Always read and test the generated code before using it on a real server.
        </p>
      </LearnMore>
      {vanilla && (
        <p className="text-danger gen-vanilla">
          Your selected server is Vanilla, which has no plugin or mod support at all. A generated plugin will not load. Switch to
          Paper/Spigot/Purpur (for plugins) or Fabric/Forge (for mods) first, or generate anyway to preview code you can adapt later.
        </p>
      )}
      <textarea
        className="gen-input"
        aria-label="Describe the plugin"
        placeholder="e.g. a plugin that heals players when they eat golden apples"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <div className="gen-actions">
        <button type="button" className="button primary" disabled={generate.busy} onClick={start}>
          {generate.busy ? 'Generating...' : 'Generate'}
        </button>
        <button
          type="button"
          className="button outline"
          disabled={!folder || scan.busy}
          title={
            folder
              ? 'Rescans the server jar and everything in plugins/mods for real API classes right now, instead of waiting for the next generation to trigger it.'
              : NO_FOLDER_TIP
          }
          onClick={() => folder && void scan.run(folder)}
        >
          {scan.busy ? 'Scanning...' : 'Scan API Classes'}
        </button>
      </div>
      {scanCount !== null && (
        <p className="gen-scan">
          {scanCount > 0
            ? `Found ${scanCount} verified class${scanCount === 1 ? '' : 'es'}.`
            : "Found 0 classes. Install the platform's plugin/mod API (e.g. Fabric API) into plugins/mods, then scan again."}
        </p>
      )}
      <GenError text={scan.error} />
      <GenError text={error} />
      {generated !== null && (
        <GeneratedResult
          code={generated.code}
          folder={folder}
          saved={saved}
          onSaveAs={() => void saveAsAction.run()}
          onSaveToServer={() => setConfirming(true)}
        >
          <p>
            Filename: <code>{generated.filename}</code>
          </p>
          {generated.warning !== null && <p className="text-danger gen-warning">{generated.warning}</p>}
        </GeneratedResult>
      )}
      <ConfirmDialog
        open={vanillaAsk}
        title="Your server is Vanilla"
        confirmLabel="Generate Anyway"
        onConfirm={async () => {
          setVanillaAsk(false);
          void generate.run(description.trim());
        }}
        onClose={() => setVanillaAsk(false)}
      >
        <p className="text-danger">{HARM_WARNING}</p>
        <p>
          Vanilla Minecraft has no plugin or mod loader; a generated plugin cannot load on it no matter what platform it targets. To
          actually use a plugin, switch your server jar to Paper/Spigot/Purpur (Bukkit plugins) or Fabric/Forge (mods) first. You can
          still generate now to preview code you'd adapt after switching platforms.
        </p>
      </ConfirmDialog>
      <ConfirmDialog
        open={confirming}
        title="Save generated plugin to server folder?"
        confirmLabel="Save to Server"
        onConfirm={async () => {
          if (!folder || generated === null) return;
          await writeGeneratedFile(folder, generated.filename, generated.code);
          setSaved(`Saved to ${folder}/${generated.filename}`);
          setConfirming(false);
        }}
        onClose={() => setConfirming(false)}
      >
        <p className="text-danger">{HARM_WARNING}</p>
        <p>
          This will save <code>{generated?.filename}</code> into <code>{folder}</code>. Note this is source code, not a compiled
          plugin, so it won't run until built. Review it carefully before using it on a real server.
        </p>
      </ConfirmDialog>
      <Modal open={scan.busy} title="Scanning Server Files" onClose={() => {}}>
        <p>Reading the server jar and everything in plugins/mods for real API classes...</p>
      </Modal>
    </>
  );
}

function Generator({ model }: { model: string }) {
  const [folder, setFolder] = useState<string | null | undefined>(undefined);
  const [info, setInfo] = useState<ServerInfo | null>(null);
  const [game, setGame] = useState<string | null>(null);
  const [mode, setMode] = useKeptState<'config' | 'plugin'>('toolGenerator.mode', 'config');

  useEffect(() => {
    let live = true;
    getSavedServerFolder().then(
      (f) => {
        if (!live) return;
        setFolder(f);
        if (!f) return;
        getServerInfo(f).then((i) => live && setInfo(i), logFailure('detecting the server platform'));
        getGameType(f).then((g) => live && setGame(g), logFailure('reading the game type'));
      },
      (e: unknown) => {
        logFailure('reading the selected server')(e);
        if (live) setFolder(null);
      },
    );
    return () => {
      live = false;
    };
  }, []);

  if (folder === undefined) return null;
  if (game === 'rust') return <MinecraftOnlyNotice feature="AI Tool/Config Generator" />;
  return (
    <div className="generator">
      <ModelStatusLine model={model} />
      <p className="dim gen-context">
        {folder ? (
          <>Server context: {info ? info.platform : 'detecting...'}</>
        ) : (
          <>
            No server folder selected. Pick one on the <Link to="/server">Server page</Link> for platform-aware, verified generation.
          </>
        )}
      </p>
      <div className="gen-modes">
        <button type="button" className={`button ${mode === 'config' ? 'primary' : ''}`} onClick={() => setMode('config')}>
          Config Generator
        </button>
        <button type="button" className={`button ${mode === 'plugin' ? 'primary' : ''}`} onClick={() => setMode('plugin')}>
          Plugin Generator
        </button>
      </div>
      {mode === 'config' ? <ConfigMode folder={folder} info={info} /> : <PluginMode folder={folder} info={info} />}
    </div>
  );
}

/** A failed step's message under its button; nothing when there is none. */
function GenError({ text }: { text: string | null }) {
  return text === null ? null : (
    <p className="text-danger gen-error" role="alert">
      {text}
    </p>
  );
}

export function AiGeneratorTab() {
  return <WithConfiguredModel>{(model) => <Generator model={model} />}</WithConfiguredModel>;
}
