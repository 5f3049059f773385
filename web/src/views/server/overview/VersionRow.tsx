// The "Status" card's version row: the version, or a way to set it by hand when detection found none.
import { Layers } from 'lucide-react';
import { useId, useRef, useState } from 'react';
import { getServerInfo, setManualMcVersion, type ServerInfo } from '../../../ipc';
import { failureAs } from '../../../platform/log';
import { useAction } from '../../../ui/useAction';
import { BusyButton, useFocusHandOff } from '../../../ui/BusyButton';
import { Row } from './StatusRow';

/** The version, or a way to set it by hand when detection found none. */
export function VersionRow({
  folder,
  version,
  onChanged,
}: {
  folder: string;
  version: string | null;
  onChanged: (info: ServerInfo | null) => void;
}) {
  const [editing, setEditing] = useState(false);
  const [input, setInput] = useState('');
  // A version the core refuses keeps the editor open with what was typed, and the reason beside it.
  const save = useAction(async () => {
    await setManualMcVersion(folder, input);
    onChanged(await getServerInfo(folder).catch(failureAs(null, 'reading the server info')));
    setEditing(false);
  });
  const errorId = `version-error-${useId()}`;
  // The version saved takes the editor's place, and the focus.
  const shown = useRef<HTMLSpanElement>(null);
  const handOff = useFocusHandOff();
  const submit = () => {
    if (save.busy) return;
    handOff(() => shown.current);
    void save.run();
  };

  return (
    <>
      <Row icon={<Layers size={14} aria-hidden="true" />} label="Version">
        {version ? (
          <span ref={shown} tabIndex={-1}>
            {version}
          </span>
        ) : editing ? (
          <span className="inline-editor">
            <input
              className="input version-input"
              aria-label="Version"
              placeholder="e.g. 1.20.4"
              value={input}
              autoFocus
              readOnly={save.busy}
              aria-disabled={save.busy || undefined}
              aria-invalid={save.error !== null}
              aria-describedby={save.error !== null ? errorId : undefined}
              onChange={(e) => setInput(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') submit();
              }}
            />
            <BusyButton className="button small" busy={save.busy} onClick={submit}>
              Save
            </BusyButton>
          </span>
        ) : (
          <span className="inline-editor">
            -
            <button
              type="button"
              className="button small"
              onClick={() => {
                setInput('');
                save.setError(null);
                setEditing(true);
              }}
            >
              Set version
            </button>
          </span>
        )}
      </Row>
      {editing && !version && save.error !== null && (
        <p id={errorId} className="status-small text-danger" role="alert">
          {save.error}
        </p>
      )}
    </>
  );
}
