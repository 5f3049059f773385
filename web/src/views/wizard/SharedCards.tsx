// The cards every mode of the wizard shows once its choice is made: where the server goes, how
// much memory it gets, which saved template it takes; and the create button with its progress.
import { useState } from 'react';
import { MINECRAFT_EULA_URL, openUrl, pickFolder, type DownloadProgress, type ServerTemplate } from '../../ipc';
import { logFailure } from '../../platform/log';
import { Card } from '../../ui/Card';
import { useInSight } from '../../ui/useInSight';
import { FieldProblem } from '../../ui/Field';
import { useWholeNumber, wholeFrom, WholeNumberInput } from '../../ui/WholeNumberField';
import { ProgressDialog } from '../../ui/ProgressDialog';
import { BroughtAutomation } from '../server/public';
import { MEMORY_STEP_MB, MIN_MEMORY_MB, memoryLine, memoryWarning, locationLine, overlayTitle, progressLine, sliderMax } from './rules';
import './wizard.css';

export interface Location {
  name: string;
  setName: (name: string) => void;
  parent: string | null;
  setPicked: (folder: string) => void;
}

export function NameLocationCard({
  location,
  placeholder = 'MyServer',
  eula,
  note,
}: {
  location: Location;
  placeholder?: string;
  /** The licence box, for Minecraft servers. */
  eula?: { accepted: boolean; set: (accepted: boolean) => void };
  note?: string;
}) {
  const { name, setName, parent, setPicked } = location;
  return (
    <Card title="Name & location" label="Name & location">
      <label className="wiz-field">
        Server name
        <input className="input" placeholder={placeholder} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <div className="wiz-where">
        <span className="dim">Files will go in:</span> <code className="break-anywhere">{locationLine(parent, name)}</code>
        <button
          type="button"
          className="button"
          onClick={() => pickFolder().then((f) => f && setPicked(f), logFailure('choosing a folder'))}
        >
          Change…
        </button>
      </div>
      {note && <p className="dim wiz-note">{note}</p>}
      {eula && <EulaBox accepted={eula.accepted} set={eula.set} />}
    </Card>
  );
}

export function EulaBox({ accepted, set }: { accepted: boolean; set: (accepted: boolean) => void }) {
  return (
    <label className="wiz-eula">
      <input type="checkbox" checked={accepted} onChange={(e) => set(e.target.checked)} />
      <span>
        I have read and agree to the{' '}
        <a
          href={MINECRAFT_EULA_URL}
          onClick={(e) => {
            e.preventDefault();
            openUrl(MINECRAFT_EULA_URL).catch(logFailure('opening the licence'));
          }}
        >
          Minecraft EULA
        </a>
      </span>
    </label>
  );
}

export interface Memory {
  memory: number;
  setMemory: (mb: number) => void;
}

export function useMemory(initial: number): Memory {
  const [memory, setMemory] = useState(initial);
  return { memory, setMemory };
}

export function MemoryCard({ memory, totalMb }: { memory: Memory; totalMb: number | null }) {
  const typed = useWholeNumber({ saved: memory.memory, check: wholeFrom(1), onSave: memory.setMemory });
  const max = sliderMax(totalMb);
  const warning = memoryWarning(memory.memory, totalMb);
  return (
    <Card title="Memory" label="Memory">
      <p>{memoryLine(memory.memory, totalMb)}</p>
      <details className="wiz-memory-change">
        <summary>Change</summary>
        <p className="dim">More memory helps with more players and larger worlds. You can&apos;t allocate more than your system has.</p>
        <div className="wiz-memory-row">
          <input
            type="range"
            aria-label="Memory"
            min={MIN_MEMORY_MB}
            max={max}
            step={MEMORY_STEP_MB}
            value={totalMb === null ? memory.memory : Math.min(memory.memory, totalMb)}
            onChange={(e) => memory.setMemory(Number(e.target.value))}
          />
          <WholeNumberInput field={typed} className="wiz-memory-number" aria-label="Memory in MB" />
          <span>MB</span>
        </div>
        <FieldProblem id={typed.problemId} text={typed.problem} />
      </details>
      {warning && <p className="text-danger">{warning}</p>}
    </Card>
  );
}

export function TemplateCard({ templates, chosen, choose }: { templates: ServerTemplate[]; chosen: string; choose: (id: string) => void }) {
  if (templates.length === 0) return null;
  const template = templates.find((t) => t.id === chosen);
  return (
    <Card title="Server Template (optional)" label="Server Template (optional)">
      <p className="dim">
        Apply a saved template&apos;s RAM, JVM flags, backup/restart schedule, health alert threshold, scheduled commands, and automation
        rules to this server right after it&apos;s created. Manage templates from an existing server&apos;s Settings page.
      </p>
      <select className="input" aria-label="Server template" value={chosen} onChange={(e) => choose(e.target.value)}>
        <option value="">None</option>
        {templates.map((t) => (
          <option key={t.id} value={t.id}>
            {t.name}
          </option>
        ))}
      </select>
      {template && <BroughtAutomation fields={template.fields} source="template" />}
    </Card>
  );
}

/** The create button with, beside it, the progress line of the creation running or, when it failed, why. */
export function CreateFooter({
  label = 'Create Server',
  enabled,
  creating,
  onCreate,
  progress,
  error,
}: {
  label?: string;
  enabled: boolean;
  creating: boolean;
  onCreate: () => void;
  progress: DownloadProgress | null;
  error: string | null;
}) {
  // A creation fails long after its button was clicked, when the view may be scrolled elsewhere:
  // its failure is brought in sight whenever it appears or changes.
  const failure = useInSight<HTMLParagraphElement>(error);
  return (
    <div className="wiz-footer">
      <button type="button" className="button primary" disabled={!enabled} onClick={onCreate}>
        {creating ? 'Creating...' : label}
      </button>
      {progress && <p className="dim">{progressLine(progress)}</p>}
      {error && (
        <p ref={failure} className="text-danger" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}

/** Shown while a creation runs. Hiding it leaves the creation running. */
export function CreationOverlay({ open, progress, onHide }: { open: boolean; progress: DownloadProgress | null; onHide: () => void }) {
  return (
    <ProgressDialog
      title={open ? overlayTitle(progress) : null}
      message="This may take a moment..."
      note="Cancel only hides this window: the creation goes on, and the new server opens when it is ready."
      onCancel={onHide}
    />
  );
}
