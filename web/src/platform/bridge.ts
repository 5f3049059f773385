// The page's side of the bridge to the core. Every call is a name and one JSON argument object;
// the answer is the reply's JSON or a rejection whose value is the error message as plain text.
//
// Two transports carry the same calls:
// - in the desktop window, WebKit's script message handler `kettleway` (postMessage returns a
//   promise of the reply's JSON text); events arrive through window.__KETTLEWAY_EVENT__;
// - anywhere else, loopback HTTP to the test host: POST /ipc/<name> with the session's bearer
//   token, and server-sent events from GET /events.
//
// Plugin calls are named "plugin:<plugin>|<operation>" and take these argument objects:
//   window  minimize {}, toggle_maximize {}, is_maximized {} -> bool, close {}, destroy {},
//           start_dragging {} (each -> null unless noted)
//   event   listen { event }, unlisten { event }, emit { event } -> null
//   dialog  open { directory?, multiple?, filters?, title? } -> null | path | [paths]
//           save { defaultPath?, filters?, title? } -> null | path
//   fs      read_file { path } -> [bytes 0..255], read_text_file { path } -> text (UTF-8),
//           size { path } -> number
//   opener  open_url { url }, open_path { path } -> null
//   path    join { paths: [text] } -> text, resolve_directory { directory: "Document" } -> text
//   deep-link get_current {} -> null | [urls]
//   process exit { code } -> null, restart {}
//   updater check {} -> null | { id, version, currentVersion, date, body },
//           download_and_install { id } -> null (progress: kettleway://update-progress)
// docs/ipc.md is the reference; tests/unit/fixtures/page_plugin_calls.json pins these shapes on
// both sides.

import { logFailure } from './log';

interface WebKitHandler {
  postMessage(message: { cmd: string; args: Record<string, unknown> }): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { kettleway?: WebKitHandler } };
    __KETTLEWAY_EVENT__: (event: string, payload: unknown) => void;
    /** Present only when the page runs against the loopback test host. */
    __KETTLEWAY_IPC__?: { invoke: typeof invoke; listen: typeof listen };
  }
}

export type Args = Record<string, unknown>;
export type EventHandler<P = unknown> = (payload: P, event: string) => void;
export type Unlisten = () => void;

const TOKEN_KEY = 'kettleway.ipcToken';

// ---- events ---------------------------------------------------------------------------------

const handlers = new Map<string, Set<EventHandler>>();

function deliver(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const h of [...set]) {
    try {
      h(payload, event);
    } catch (e) {
      // One failing handler must not keep the event from the others.
      console.error(`handler of ${event} failed:`, e);
    }
  }
}

// Defined on load, before the application's own modules run, so that no event is lost.
window.__KETTLEWAY_EVENT__ = deliver;

// ---- transports ---------------------------------------------------------------------------

function webkitHandler(): WebKitHandler | undefined {
  return window.webkit?.messageHandlers?.kettleway;
}

/** The message text of whatever a transport rejected with. */
export function messageOf(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string')
    return (reason as { message: string }).message;
  return String(reason);
}

let cachedToken: string | null | undefined;

/** The test host's token: taken from `?token=` on first load and kept for the session. */
function httpToken(): string | null {
  if (cachedToken !== undefined) return cachedToken;
  const fromUrl = new URLSearchParams(window.location.search).get('token');
  let stored: string | null = null;
  try {
    if (fromUrl) sessionStorage.setItem(TOKEN_KEY, fromUrl);
    stored = sessionStorage.getItem(TOKEN_KEY);
  } catch {
    // Storage may be unavailable; the token from the address still serves this load.
  }
  cachedToken = fromUrl || stored;
  return cachedToken;
}

async function viaWebKit(handler: WebKitHandler, cmd: string, args: Args): Promise<unknown> {
  let reply: unknown;
  try {
    reply = await handler.postMessage({ cmd, args });
  } catch (e) {
    throw messageOf(e);
  }
  if (typeof reply !== 'string') return reply ?? null;
  try {
    return JSON.parse(reply);
  } catch {
    throw `Malformed reply to ${cmd}`;
  }
}

async function viaHttp(cmd: string, args: Args): Promise<unknown> {
  const token = httpToken();
  let res: Response;
  try {
    res = await fetch(`/ipc/${encodeURIComponent(cmd)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token ?? ''}` },
      body: JSON.stringify(args),
    });
  } catch (e) {
    throw messageOf(e);
  }
  const text = await res.text().catch(() => '');
  let body: unknown = text;
  try {
    body = text === '' ? null : JSON.parse(text);
  } catch {
    // A body that is not JSON is passed on as its text.
  }
  if (res.ok) return body;
  if (typeof body === 'string' && body !== '') throw body;
  throw `Request for ${cmd} failed with status ${res.status}`;
}

function send(cmd: string, args: Args): Promise<unknown> {
  const handler = webkitHandler();
  return handler ? viaWebKit(handler, cmd, args) : viaHttp(cmd, args);
}

/**
 * Calls a command or plugin operation. Resolves with the reply, rejects with the error message
 * as a string.
 */
export function invoke<T = unknown>(name: string, args: Args = {}): Promise<T> {
  return send(name, args) as Promise<T>;
}

// ---- server-sent events (test host only) ----------------------------------------------------

let eventStream: Promise<void> | null = null;

/**
 * Opens the event stream once; settles when it is connected (or has failed once and keeps
 * retrying), so that a listen that awaits it misses no event the core sends after its answer.
 */
function ensureEventStream(): Promise<void> {
  if (webkitHandler() || typeof EventSource === 'undefined') return Promise.resolve();
  if (eventStream) return eventStream;
  const token = httpToken();
  const source = new EventSource(`/events?token=${encodeURIComponent(token ?? '')}`);
  source.onmessage = (msg: MessageEvent<string>) => {
    try {
      const { event, payload } = JSON.parse(msg.data) as { event: string; payload: unknown };
      window.__KETTLEWAY_EVENT__(event, payload);
    } catch {
      // Not an event record; ignore.
    }
  };
  eventStream = new Promise<void>((resolve) => {
    source.addEventListener('open', () => resolve(), { once: true });
    source.addEventListener('error', () => resolve(), { once: true });
  });
  return eventStream;
}

/**
 * Listens to an event from the core. The first handler of an event tells the core; the promise
 * resolves to the function that removes this handler (and, for the last one, tells the core).
 */
export async function listen<P = unknown>(event: string, handler: EventHandler<P>): Promise<Unlisten> {
  let set = handlers.get(event);
  const first = !set;
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  if (first) {
    try {
      await ensureEventStream();
      await invoke('plugin:event|listen', { event });
    } catch (e) {
      set.delete(h);
      if (set.size === 0 && handlers.get(event) === set) handlers.delete(event);
      throw e;
    }
  }
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const current = handlers.get(event);
    if (!current) return;
    current.delete(h);
    if (current.size === 0) {
      handlers.delete(event);
      invoke('plugin:event|unlisten', { event }).catch(logFailure(`unlistening from ${event}`));
    }
  };
}

// ---- the window -------------------------------------------------------------------------------

export const RESIZED_EVENT = 'kettleway://resized';
export const CLOSE_REQUESTED_EVENT = 'kettleway://close-requested';
/** Emitted by the page once it shows its first usable view. */
export const FIRST_VIEW_SHOWN_EVENT = 'kettleway://first-view-shown';

export interface CloseRequestedEvent {
  preventDefault(): void;
  readonly defaultPrevented: boolean;
}

export const appWindow = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  isMaximized: () => invoke<boolean>('plugin:window|is_maximized'),
  /** Asks the window to close: raises the close request that onCloseRequested answers. */
  close: () => invoke<null>('plugin:window|close'),
  destroy: () => invoke<null>('plugin:window|destroy'),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  /**
   * The look of the window's native parts (the popups of drop-down lists, dialogs), which the
   * page's stylesheet cannot reach: dark, light, or null for the system's.
   */
  setTheme: (value: 'dark' | 'light' | null) => invoke<null>('plugin:window|set_theme', { value }),
  /**
   * Tells the program that the page shows its first usable view: it holds its background work
   * (tasks, local API, tray) until then, so that the work does not slow the page's start.
   */
  firstViewShown: () => invoke<null>('plugin:event|emit', { event: FIRST_VIEW_SHOWN_EVENT }),
  onResized: (handler: () => void) => listen(RESIZED_EVENT, () => handler()),
  /**
   * While a handler is registered, closing the window only raises this event. Unless the handler
   * calls preventDefault (synchronously or before its promise settles), the window is destroyed.
   */
  onCloseRequested: (handler: (e: CloseRequestedEvent) => void | Promise<void>) =>
    listen(CLOSE_REQUESTED_EVENT, async () => {
      let prevented = false;
      const e: CloseRequestedEvent = {
        preventDefault: () => {
          prevented = true;
        },
        get defaultPrevented() {
          return prevented;
        },
      };
      try {
        await handler(e);
      } catch (err) {
        console.error('close handler failed:', err);
      }
      if (!prevented) await appWindow.destroy().catch(logFailure('closing the window'));
    }),
};

// Files dragged onto the window from another program. Only the desktop window sends this event,
// and only while the page listens to it (the web view then leaves such drags to the page): "over"
// when a drag of files enters the window, "leave" when it leaves (also just before a drop), and
// "drop" with the local paths the drop named, possibly none.
export const DRAG_DROP_EVENT = 'kettleway://drag-drop';

export type DragDropEvent = { type: 'over' } | { type: 'leave' } | { type: 'drop'; paths: string[] };

export const dragDrop = {
  onEvent: (handler: (e: DragDropEvent) => void) => listen<DragDropEvent>(DRAG_DROP_EVENT, (p) => handler(p)),
};

// Elements marked with this attribute move the window when pressed and dragged. A double click is
// left to the page; controls inside a region keep their own behaviour.
export const DRAG_REGION_ATTR = 'data-kettleway-drag-region';

function onDragPress(e: MouseEvent): void {
  if (e.button !== 0 || e.detail > 1) return;
  const target = e.target instanceof Element ? e.target : null;
  const region = target?.closest(`[${DRAG_REGION_ATTR}]`);
  if (!region) return;
  if (target?.closest('button, a, input, select, textarea, [role="button"], [role="menu"]')) return;
  e.preventDefault();
  appWindow.startDragging().catch(logFailure('dragging the window'));
}

document.addEventListener('mousedown', onDragPress);

// ---- plugins ---------------------------------------------------------------------------------

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export const dialog = {
  /** null when cancelled; a path, or a list of paths when `multiple` is set. */
  open: (options: OpenDialogOptions) => invoke<string | string[] | null>('plugin:dialog|open', { ...options }),
  save: (options: SaveDialogOptions) => invoke<string | null>('plugin:dialog|save', { ...options }),
};

export const fs = {
  readFile: async (path: string): Promise<Uint8Array> => Uint8Array.from(await invoke<number[]>('plugin:fs|read_file', { path })),
  readTextFile: (path: string) => invoke<string>('plugin:fs|read_text_file', { path }),
  size: (path: string) => invoke<number>('plugin:fs|size', { path }),
};

export const opener = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
};

/** The folders `resolve_directory` knows, by the names the core expects. */
export type UserDirectory =
  'Document' | 'Download' | 'Desktop' | 'Picture' | 'Audio' | 'Video' | 'Public' | 'Template' | 'Home' | 'Temp' | 'AppData';

export const path = {
  join: (...paths: string[]) => invoke<string>('plugin:path|join', { paths }),
  resolveDirectory: (directory: UserDirectory) => invoke<string>('plugin:path|resolve_directory', { directory }),
};

export const deepLink = {
  getCurrent: () => invoke<string[] | null>('plugin:deep-link|get_current'),
};

/** An update the core offers; `id` is the handle that installs it. */
export interface UpdateOffer {
  id: number;
  version: string;
  currentVersion: string;
  date: string | null;
  body: string | null;
}

export type UpdateEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data: null };

export const UPDATE_PROGRESS_EVENT = 'kettleway://update-progress';

export const updater = {
  /** The newer version the update service offers, or null. */
  check: () => invoke<UpdateOffer | null>('plugin:updater|check'),
  /** Downloads the update, checks its signature and replaces the program; `onEvent` hears the progress. */
  async downloadAndInstall(id: number, onEvent: (e: UpdateEvent) => void): Promise<void> {
    const stop = await listen<UpdateEvent & { id: number }>(UPDATE_PROGRESS_EVENT, (p) => {
      if (p?.id === id) onEvent(p);
    });
    try {
      await invoke<null>('plugin:updater|download_and_install', { id });
    } finally {
      stop();
    }
  },
};

export const processControl = {
  exit: (code = 0) => invoke<null>('plugin:process|exit', { code }),
  restart: () => invoke<null>('plugin:process|restart'),
};

if (!webkitHandler()) {
  // Keep the token of the address the page was opened with, before any route replaces it.
  httpToken();
  // The loopback transport serves only the test host; there the end-to-end tests reach the
  // bridge through this handle. The desktop window never gets it.
  window.__KETTLEWAY_IPC__ = { invoke, listen };
}
