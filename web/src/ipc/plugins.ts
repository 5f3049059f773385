// Page functions that call the framework's plugins instead of a command.
import { dialog, dragDrop, fs, listen, opener, path, type DialogFilter, type DragDropEvent, type Unlisten } from '../platform/bridge';

export type { DragDropEvent } from '../platform/bridge';

/** The vendor's website; the sign-in hand-off opens its "/app-connect" page. */
export const WEBSITE_URL = 'https://kettleway.app';
/** The game's public wiki page on console commands. */
export const COMMANDS_REFERENCE_URL = 'https://minecraft.wiki/w/Commands';

const IMAGE_FILTER: DialogFilter = { name: 'Image', extensions: ['png', 'jpg', 'jpeg', 'webp', 'gif', 'bmp'] };
const LOG_FILTER: DialogFilter = { name: 'Logs', extensions: ['log', 'txt'] };
const RECIPE_FILTER: DialogFilter = { name: 'Kettleway Recipe', extensions: ['json'] };

const single = (answer: string | string[] | null): string | null => (typeof answer === 'string' ? answer : null);

export async function pickFolder(): Promise<string | null> {
  return single(await dialog.open({ directory: true }));
}

export async function pickFiles(): Promise<string[] | null> {
  const answer = await dialog.open({ multiple: true });
  if (answer === null) return null;
  return Array.isArray(answer) ? answer : [answer];
}

export async function pickImage(): Promise<string | null> {
  return single(await dialog.open({ multiple: false, filters: [IMAGE_FILTER] }));
}

/** The chosen log file and its whole text, or null unless the dialog gave exactly one path. */
export async function pickLogFile(): Promise<{ path: string; contents: string } | null> {
  const chosen = single(await dialog.open({ multiple: false, filters: [LOG_FILTER] }));
  if (chosen === null) return null;
  return { path: chosen, contents: await fs.readTextFile(chosen) };
}

export function base64(bytes: Uint8Array): string {
  let binary = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) binary += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(binary);
}

/** The file as a data URL; a read failure reaches the caller. */
export async function readImageDataUrl(file: string): Promise<string> {
  return `data:image/*;base64,${base64(await fs.readFile(file))}`;
}

/** The server's "server-icon.png" as a data URL, or null on any failure. */
export async function readServerIcon(folder: string): Promise<string | null> {
  try {
    return `data:image/png;base64,${base64(await fs.readFile(`${folder}/server-icon.png`))}`;
  } catch {
    return null;
  }
}

export function fileSize(file: string): Promise<number> {
  return fs.size(file);
}

export async function pickRecipeSavePath(name: string): Promise<string | null> {
  return dialog.save({ defaultPath: `${name}.json`, filters: [RECIPE_FILTER] });
}

/** Where to save a file, suggesting `name`; null when cancelled. */
export async function pickSavePath(name: string): Promise<string | null> {
  return dialog.save({ defaultPath: name });
}

export async function pickRecipeFile(): Promise<string | null> {
  return single(await dialog.open({ multiple: false, filters: [RECIPE_FILTER] }));
}

export function openUrl(url: string): Promise<null> {
  return opener.openUrl(url);
}

/**
 * Opens the website's sign-in page with the one-time state that the sign-in link must bring back
 * (the sign-in hand-off makes a fresh one for every opening).
 */
export function openSignInPage(state: string): Promise<null> {
  const url = new URL('/app-connect', WEBSITE_URL);
  url.searchParams.set('state', state);
  return opener.openUrl(url.toString());
}

export function openCommandsReference(): Promise<null> {
  return opener.openUrl(COMMANDS_REFERENCE_URL);
}

export function openPath(target: string): Promise<null> {
  return opener.openPath(target);
}

export function documentsFolder(): Promise<string> {
  return path.resolveDirectory('Document');
}

export function joinPath(...parts: string[]): Promise<string> {
  return path.join(...parts);
}

/** Progress of a download or an installer run; `indeterminate` is set while an installer runs (its label then says for how long). */
export interface DownloadProgress {
  label: string;
  percent: number;
  indeterminate?: boolean;
}

/** The game's licence, which every new or imported Minecraft server accepts. */
export const MINECRAFT_EULA_URL = 'https://www.minecraft.net/en-us/eula';

export function onDownloadProgress(handler: (progress: DownloadProgress) => void): Promise<Unlisten> {
  return listen<DownloadProgress>('download-progress', (p) => handler(p));
}

/** A server start that went on without the system keyring: the server's folder and the keyring's error. */
export interface KeyringUnavailable {
  folder: string;
  error: string;
}

export function onKeyringUnavailable(handler: (notice: KeyringUnavailable) => void): Promise<Unlisten> {
  return listen<KeyringUnavailable>('keyring-unavailable', (p) => handler(p));
}

/** The desktop's keyring prompt: `shown` just before it appears, and false once it is gone. */
export function onKeyringPrompt(handler: (shown: boolean) => void): Promise<Unlisten> {
  return listen<{ shown: boolean }>('keyring-prompt', (p) => handler(p.shown));
}

/** The core rolled back a restore that was stopped midway: take them with takeRolledBackRestores. */
export function onRestoreRolledBack(handler: () => void): Promise<Unlisten> {
  return listen<{ folder: string }>('restore-rolled-back', () => handler());
}

export function onModCompatProgress(handler: (checked: number, total: number) => void): Promise<Unlisten> {
  return listen<{ checked: number; total: number }>('mod-compat-progress', (p) => handler(p.checked, p.total));
}

/** Files dragged over the window, dropped (with their paths) or leaving; only the desktop window sends these. */
export function onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  return dragDrop.onEvent(handler);
}
