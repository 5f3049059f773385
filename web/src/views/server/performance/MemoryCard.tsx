// The Performance tab's "Memory Allocation" card: the memory in use against the server's limit, and
// the slider that sets the limit.
import { MemoryStick } from 'lucide-react';
import { useRef, useState } from 'react';
import { setServerRamMb } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { announce } from '../../../ui/announce';
import { Panel } from '../../../ui/Panel';
import { useChangeDone } from '../../../ui/useChangeDone';
import { gib, memoryText } from '../format';

const RAM_MIN = 512;
const RAM_STEP = 256;
/** The slider's top while the machine's memory is not known. */
const RAM_FALLBACK_MAX = 16384;

/** The share of the limit in use as a meter; `text` says it in words (the figures, or why there are none). */
function Ring({ percent, text }: { percent: number | null; text: string }) {
  const r = 42;
  const c = 2 * Math.PI * r;
  const share = percent === null ? 0 : percent / 100;
  return (
    <div
      className="ring"
      role="meter"
      aria-label="Memory in use"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent === null ? 0 : Math.round(percent)}
      aria-valuetext={text}
    >
      <svg viewBox="0 0 100 100">
        <circle cx="50" cy="50" r={r} className="ring-track" />
        <circle cx="50" cy="50" r={r} className="ring-fill" strokeDasharray={`${share * c} ${c}`} transform="rotate(-90 50 50)" />
      </svg>
      <span className="ring-label">{percent === null ? '-' : `${Math.round(percent)}%`}</span>
    </div>
  );
}

export function MemoryCard(props: {
  folder: string;
  running: boolean;
  /** The memory in use now, in MiB; null without live statistics. */
  memory: number | null;
  ramMb: number;
  setRamMb: (mb: number) => void;
  totalMb: number | null;
  offerRestart: () => void;
}) {
  const { folder, running, memory, ramMb, setRamMb, totalMb, offerRestart } = props;
  const [saved, setSaved] = useState(false);
  const percent = memory !== null && ramMb > 0 ? Math.min(100, (memory / ramMb) * 100) : null;

  // Whether the last change's save went through: the restart is offered for a value stored.
  const lastSave = useRef<Promise<boolean>>(Promise.resolve(false));
  // Every step is saved as it comes; the restart is offered once the move is done (see useChangeDone).
  const done = useChangeDone<HTMLInputElement>(() => {
    void lastSave.current.then((stored) => {
      if (!stored) return;
      announce('Saved.');
      offerRestart();
    });
  });

  // A failed save shows nothing: the slider keeps the new value and " · saved" stays hidden. Each
  // save waits for the answer to the one before: the core may take saves sent together in any
  // order, and an earlier step taken last would be what is stored.
  const change = (value: number) => {
    setRamMb(value);
    setSaved(false);
    const save = lastSave.current
      .then(() => setServerRamMb(folder, value))
      .then(
        () => {
          if (lastSave.current === save) setSaved(true);
          return true;
        },
        (e: unknown) => {
          logFailure('saving the memory limit')(e);
          return false;
        },
      );
    lastSave.current = save;
    done.changed();
  };

  return (
    <Panel title="Memory Allocation" icon={<MemoryStick size={15} aria-hidden="true" />} className="memory-card">
      <div className="memory-body">
        <Ring
          percent={percent}
          text={
            percent === null
              ? `No figure: ${running ? 'none yet' : "the server isn't running"}`
              : `${Math.round(percent)}%, ${memoryText(memory!)} of ${gib(ramMb)} GB`
          }
        />
        <div className="memory-figures">
          <strong className="memory-use">
            {memory !== null ? memoryText(memory) : '-'} / {gib(ramMb)} GB
          </strong>
          <span className="dim">{running ? 'Live memory usage.' : "Server isn't running."}</span>
        </div>
      </div>
      <p className="panel-text">Max RAM (-Xmx/-Xms). Takes effect next restart.</p>
      <input
        type="range"
        aria-label="Max RAM"
        data-place="max-ram"
        min={RAM_MIN}
        max={totalMb ?? RAM_FALLBACK_MAX}
        step={RAM_STEP}
        value={ramMb}
        onChange={(e) => change(Number(e.target.value))}
        {...done.handlers}
      />
      <p className="slider-caption">
        {ramMb} MB{totalMb !== null ? ` / ${totalMb} MB total` : ''}
        {saved && <span className="saved"> · saved</span>}
      </p>
    </Panel>
  );
}
