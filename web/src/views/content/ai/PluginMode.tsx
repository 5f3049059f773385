// The AI Generator's plugin mode: a starter plugin written by the model from a description against
// the server's real API classes, previewed, and saved only where the user confirms.
import { useState } from 'react';
import { Link } from 'react-router';
import { generatePlugin, rescanServerContext, writeGeneratedFile, type GeneratedPlugin } from '../../../ipc';
import { useKeptState } from '../../../shell/state/viewState';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { TextArea } from '../../../ui/Field';
import { Modal } from '../../../ui/Modal';
import { useAction } from '../../../ui/useAction';
import { GenError, GeneratedResult, HARM_WARNING, LearnMore, NO_FOLDER_TIP, saveAs, type ModeProps } from './parts';
import { BusyButton } from '../../../ui/BusyButton';

const SCAN_DIALOG_MS = 2000;

export function PluginMode({ folder, info }: ModeProps) {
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
          registration for the behavior you described, and a plugin.yml/fabric.mod.json/mods.toml snippet. It's meant as a starting point
          you compile and refine yourself, not a finished, tested plugin.
        </p>
        <p>
          If a server folder is selected on the <Link to="/server">Server page</Link>, this scans your server's actual installed jars
          (server jar + plugins/mods folders) for real class names and only generates against those, which is cached to a{' '}
          <code>kettleway-memory.json</code> file in the server folder so repeat generations don't rescan unless the server jar changes.
        </p>
        <p>
          <strong>Limitations:</strong> it works best for small, focused plugins (one clear behavior, a handful of event hooks) such as
          "heal players who eat golden apples," not a full custom game mode or a large multi-feature mod. It's still an AI model generating
          a single file in one pass, so it can't build out a whole project with multiple classes, dependencies, or a build system. Always
          read and test the generated code before using it on a real server.
        </p>
      </LearnMore>
      {vanilla && (
        <p className="text-danger gen-vanilla">
          Your selected server is Vanilla, which has no plugin or mod support at all. A generated plugin will not load. Switch to
          Paper/Spigot/Purpur (for plugins) or Fabric/Forge (for mods) first, or generate anyway to preview code you can adapt later.
        </p>
      )}
      <TextArea
        className="gen-input"
        aria-label="Describe the plugin"
        placeholder="e.g. a plugin that heals players when they eat golden apples"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <div className="gen-actions">
        <BusyButton className="button primary" busy={generate.busy} onClick={start}>
          {generate.busy ? 'Generating...' : 'Generate'}
        </BusyButton>
        <BusyButton
          className="button outline"
          busy={scan.busy}
          disabled={!folder}
          title={
            folder
              ? 'Rescans the server jar and everything in plugins/mods for real API classes right now, instead of waiting for the next generation to trigger it.'
              : NO_FOLDER_TIP
          }
          onClick={() => folder && void scan.run(folder)}
        >
          {scan.busy ? 'Scanning...' : 'Scan API Classes'}
        </BusyButton>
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
          actually use a plugin, switch your server jar to Paper/Spigot/Purpur (Bukkit plugins) or Fabric/Forge (mods) first. You can still
          generate now to preview code you'd adapt after switching platforms.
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
          This will save <code>{generated?.filename}</code> into <code>{folder}</code>. Note this is source code, not a compiled plugin, so
          it won't run until built. Review it carefully before using it on a real server.
        </p>
      </ConfirmDialog>
      <Modal open={scan.busy} title="Scanning Server Files" onClose={() => {}}>
        <p>Reading the server jar and everything in plugins/mods for real API classes...</p>
      </Modal>
    </>
  );
}
