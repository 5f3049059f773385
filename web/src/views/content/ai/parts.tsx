// Pieces both generators share: the "Learn more" fold, a generated text with its two ways of
// saving, a failed step's message, and "Save As...".
import type { ReactNode } from 'react';
import { pickSavePath, writeTextFile, type ServerInfo } from '../../../ipc';

export const HARM_WARNING = 'This script/file could potentially harm your server.';
export const NO_FOLDER_TIP = 'Select a server folder on the Dashboard page first';

export interface ModeProps {
  folder: string | null;
  info: ServerInfo | null;
}

export function LearnMore({ children }: { children: ReactNode }) {
  return (
    <details className="gen-learn">
      <summary>What can this do? (Learn more)</summary>
      {children}
    </details>
  );
}

/** "Save As..." for a generated text: the save dialog, then the file written where chosen. */
export async function saveAs(name: string, text: string): Promise<string | null> {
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
  children?: ReactNode;
}

/** A generated text with its two ways of saving and the last save's notice. */
export function GeneratedResult({ code, folder, saved, onSaveAs, onSaveToServer, children }: ResultProps) {
  return (
    <div className="gen-result">
      {children}
      <pre className="gen-preview">{code}</pre>
      <div className="gen-actions">
        <button type="button" className="button" onClick={onSaveAs}>
          Save As...
        </button>
        <button
          type="button"
          className="button primary"
          disabled={!folder}
          title={folder ? undefined : NO_FOLDER_TIP}
          onClick={onSaveToServer}
        >
          Save to Server
        </button>
      </div>
      {saved !== null && <p className="gen-saved">{saved}</p>}
    </div>
  );
}

export /** A failed step's message under its button; nothing when there is none. */
function GenError({ text }: { text: string | null }) {
  return text === null ? null : (
    <p className="text-danger gen-error" role="alert">
      {text}
    </p>
  );
}
