// The AI Generator's config mode: a server.properties file written by the model from a description,
// previewed, and saved only where the user confirms, with the settings Kettleway manages kept unless
// ticked.
import { useState } from 'react';
import { generateConfig, getServerProperties, setServerProperties, writeGeneratedFile } from '../../../ipc';
import { failureAs, logFailure } from '../../../platform/log';
import { useKeptState } from '../../../shell/state/viewState';
import { ConfirmDialog } from '../../../ui/ConfirmDialog';
import { TextArea } from '../../../ui/Field';
import { useAction } from '../../../ui/useAction';
import { managedChanges, type ManagedChange } from './managedProperties';
import { GenError, GeneratedResult, HARM_WARNING, LearnMore, saveAs, type ModeProps } from './parts';
import { BusyButton } from '../../../ui/BusyButton';

export function ConfigMode({ folder }: ModeProps) {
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
    const current = await getServerProperties(folder).catch(failureAs([], 'reading server.properties'));
    setChanges(managedChanges(generated, current));
    setAllowed(new Set());
    setConfirming(true);
  };
  const saveToServer = async () => {
    if (!folder || generated === null) return;
    await writeGeneratedFile(folder, 'server.properties', generated);
    const chosen = changes.filter((c) => allowed.has(c.key));
    if (chosen.length > 0)
      await setServerProperties(
        folder,
        chosen.map((c) => ({ key: c.key, value: c.to })),
      );
    setSaved(`Saved to ${folder}/server.properties`);
    setConfirming(false);
  };
  const error = generate.error ?? saveAsAction.error;

  return (
    <>
      <LearnMore>
        <p>
          Describe the settings you want in plain English, and this generates a complete <code>server.properties</code> file for you to
          review and save, including things like PvP, difficulty, player slots, whitelist, view distance, game mode, and any other standard
          property.
        </p>
        <p>
          <strong>Limitations:</strong> it can only produce a single properties file, not plugin configs, datapacks, or multi-file setups.
          Since it's an AI model, it can occasionally get an obscure property name or default value wrong, so you should always review the
          preview before saving, and double-check anything unusual against the official Minecraft wiki if it matters.
        </p>
      </LearnMore>
      <TextArea
        className="gen-input"
        aria-label="Describe the settings"
        placeholder="e.g. PvP off, 20 player slots, hard difficulty"
        value={description}
        onChange={(e) => setDescription(e.target.value)}
      />
      <BusyButton
        className="button primary"
        busy={generate.busy}
        onClick={() => {
          const text = description.trim();
          if (text) void generate.run(text);
        }}
      >
        {generate.busy ? 'Generating...' : 'Generate'}
      </BusyButton>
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
          This will overwrite <code>server.properties</code> in <code>{folder}</code> with the AI-generated file above. Review it carefully
          before continuing. This action cannot be undone.
        </p>
        {changes.length > 0 && (
          <div className="gen-managed">
            <p>Kettleway manages these settings itself and keeps their current values. Tick each one that should change anyway:</p>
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
