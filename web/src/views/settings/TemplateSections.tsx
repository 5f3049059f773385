// The Server tab's sections that carry settings between servers: saved templates, and a recipe
// file to share.
import { useCallback, useEffect, useRef, useState } from 'react';
import {
  applyConfigTemplate,
  buildRecipe,
  deleteConfigTemplate,
  exportRecipe,
  listConfigTemplates,
  pickRecipeSavePath,
  saveConfigTemplate,
  type ServerTemplate,
} from '../../ipc';
import { logFailure } from '../../platform/log';
import { ConfirmDialog } from '../../ui/ConfirmDialog';
import { Modal } from '../../ui/Modal';
import { useAction } from '../../ui/useAction';
import { BroughtAutomation } from '../server/public';
import { BusyButton, useFocusAfter } from '../../ui/BusyButton';

const SETTINGS = 'RAM, JVM flags, backup/restart schedule, health alert threshold, scheduled commands, and automation rules';

/** A dialog that asks for one name; Enter does what its main button does. */
function NameDialog({
  open,
  title,
  placeholder,
  busyLabel,
  busy,
  error,
  onSave,
  onClose,
}: {
  open: boolean;
  title: string;
  placeholder: string;
  busyLabel: string;
  busy: boolean;
  error: string | null;
  onSave: (name: string) => void;
  onClose: () => void;
}) {
  const [name, setName] = useState('');
  const named = name.trim() !== '';
  return (
    <Modal open={open} title={title} onClose={onClose}>
      <input
        className="input settings-dialog-input"
        aria-label={placeholder}
        placeholder={placeholder}
        value={name}
        onChange={(e) => setName(e.target.value)}
        onKeyDown={(e) => e.key === 'Enter' && !busy && named && onSave(name.trim())}
      />
      {error && <p className="text-danger">{error}</p>}
      <div className="dialog-actions">
        <button type="button" className="button" onClick={onClose}>
          Cancel
        </button>
        <BusyButton className="button primary" busy={busy} disabled={!named} onClick={() => onSave(name.trim())}>
          {busy ? busyLabel : 'Save'}
        </BusyButton>
      </div>
    </Modal>
  );
}

export function TemplateSection({ folder }: { folder: string }) {
  const [templates, setTemplates] = useState<ServerTemplate[]>([]);
  const [chosen, setChosen] = useState('');
  const [saving, setSaving] = useState(false);
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  // Deleted, the template leaves none chosen and Delete disabled (or no template at all): the
  // focus goes to the choice, else to Save This Server As Template.
  const choice = useRef<HTMLSelectElement>(null);
  const saveButton = useRef<HTMLButtonElement>(null);

  const load = useCallback(() => {
    listConfigTemplates().then(setTemplates, logFailure('listing the server templates'));
  }, []);
  useEffect(load, [load]);

  const save = useAction(async (name: string) => {
    setMessage(null);
    await saveConfigTemplate(name, folder);
    setSaving(false);
    load();
    setMessage({ text: 'Template saved.', failed: false });
  });
  const apply = useAction(async () => {
    setMessage(null);
    try {
      await applyConfigTemplate(chosen, folder);
      setMessage({ text: 'Template applied.', failed: false });
    } catch (e) {
      setMessage({ text: String(e), failed: true });
    }
  });
  const remove = useAction(async () => {
    try {
      await deleteConfigTemplate(chosen);
      // Delete, disabled once none is chosen, keeps the focus until the list is as it will stay.
      await listConfigTemplates().then(setTemplates, logFailure('listing the server templates'));
      setChosen('');
    } catch (e) {
      setMessage({ text: String(e), failed: true });
      load();
    }
  });
  const busy = save.busy || apply.busy || remove.busy;
  useFocusAfter(remove.busy, () => choice.current ?? saveButton.current);
  const chosenTemplate = templates.find((t) => t.id === chosen);

  return (
    <section className="settings-section" aria-labelledby="settings-template">
      <h2 id="settings-template">Server Template</h2>
      <p className="settings-description">
        Save this server&apos;s {SETTINGS} as a reusable template - or apply a saved one here. Applying replaces those settings on this
        server; anything saved into a template earlier isn&apos;t affected by later changes to this server, and updating a template later
        doesn&apos;t touch servers it was already applied to.
      </p>
      <div className="settings-row">
        <BusyButton ref={saveButton} className="button" busy={busy} onClick={() => setSaving(true)}>
          Save This Server As Template
        </BusyButton>
        {templates.length > 0 && (
          <>
            <select ref={choice} className="input" aria-label="Saved template" value={chosen} onChange={(e) => setChosen(e.target.value)}>
              <option value="">Choose a template...</option>
              {templates.map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
            <BusyButton className="button" busy={busy} disabled={chosen === ''} onClick={() => setAsking(true)}>
              Apply
            </BusyButton>
            <BusyButton className="button" busy={busy} disabled={chosen === ''} onClick={() => void remove.run()}>
              Delete
            </BusyButton>
          </>
        )}
      </div>
      {message && <p className={`settings-note ${message.failed ? 'text-danger' : 'text-success'}`}>{message.text}</p>}
      {saving && (
        <NameDialog
          open
          title="Save as template"
          placeholder="Template name"
          busyLabel="Saving..."
          busy={save.busy}
          error={save.error}
          onSave={(name) => void save.run(name)}
          onClose={() => setSaving(false)}
        />
      )}
      <ConfirmDialog
        open={asking}
        title="Apply template?"
        confirmLabel="Apply Template"
        onConfirm={async () => {
          setAsking(false);
          void apply.run();
        }}
        onClose={() => setAsking(false)}
      >
        <p>This replaces this server&apos;s {SETTINGS} with the template&apos;s saved values.</p>
        {chosenTemplate && <BroughtAutomation fields={chosenTemplate.fields} source="template" />}
      </ConfirmDialog>
    </section>
  );
}

export function RecipeSection({ folder }: { folder: string }) {
  const [open, setOpen] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const exporting = useAction(async (name: string) => {
    const recipe = await buildRecipe(folder, name);
    const path = await pickRecipeSavePath(name);
    if (!path) return;
    await exportRecipe(recipe, path);
    setOpen(false);
    setMessage(
      recipe.mods.length > 0
        ? `Recipe saved with ${recipe.mods.length} mod(s)/plugin(s).`
        : 'Recipe saved. No mods/plugins had an identifiable Modrinth source, so only server settings were included.',
    );
  });
  return (
    <section className="settings-section" aria-labelledby="settings-recipe">
      <h2 id="settings-recipe">Export as Recipe</h2>
      <p className="settings-description">
        Packages this server&apos;s settings (same as a template) plus its installed mods/plugins into a shareable file - only mods/plugins
        with an identifiable Modrinth source are included, and they&apos;re referenced by project, not by file, so someone applying this
        recipe always gets the version that matches their own server. Import a recipe from the &quot;Create New Server&quot; wizard.
      </p>
      <BusyButton
        className="button"
        busy={exporting.busy}
        onClick={() => {
          setMessage(null);
          setOpen(true);
        }}
      >
        Export as Recipe…
      </BusyButton>
      {message && <p className="settings-note text-success">{message}</p>}
      {open && (
        <NameDialog
          open
          title="Export as recipe"
          placeholder="Recipe name"
          busyLabel="Building..."
          busy={exporting.busy}
          error={exporting.error}
          onSave={(name) => void exporting.run(name)}
          onClose={() => setOpen(false)}
        />
      )}
    </section>
  );
}
