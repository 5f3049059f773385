// The website sign-in hand-off: the page opens the website's connect page with a one-time state;
// the website answers with a kettleway://connect link (handed over by a second launch of the
// program) carrying that state, the e-mail address and a device token, which the account services
// then keep.
import { openSignInPage, saveDeviceToken, setLoggedInEmail } from '../../ipc';
import { deepLink, listen } from '../../platform/bridge';
import { logFailure } from '../../platform/log';
import { consumeSignInState, createSignInState, dropSignInState } from './signinState';
import { refreshDisplayName } from '../startup/startup';
import { createStore } from '../../ui/store';

export type ConnectStatus = 'idle' | 'waiting' | 'success' | 'error';

/** The sign-in overlay's state. */
export const connectStatus = createStore<ConnectStatus>('idle');

/** How long the overlay waits for the link before it gives up. */
export const CONNECT_WAIT_MS = 120_000;
/** How long the outcome stays on screen. */
export const CONNECT_RESULT_MS = 3_000;

export const NEW_URL_EVENT = 'deep-link://new-url';

/**
 * Handles one incoming link. Only kettleway://connect links are looked at; each of them uses up the
 * pending state, and only the one that brings it back in time (with an e-mail address) signs in.
 */
export async function handleSignInLink(text: string): Promise<void> {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return;
  }
  if (url.protocol !== 'kettleway:' || url.host !== 'connect') return;
  if (!consumeSignInState(url.searchParams.get('state'))) return;
  const email = url.searchParams.get('email');
  if (!email) return;
  const token = url.searchParams.get('deviceToken');
  try {
    await setLoggedInEmail(email);
    if (token) await saveDeviceToken(token);
  } catch {
    connectStatus.set('error');
    return;
  }
  void refreshDisplayName();
  connectStatus.set('success');
}

function handleLinks(links: unknown): void {
  if (!Array.isArray(links)) return;
  for (const link of links) if (typeof link === 'string') void handleSignInLink(link);
}

/**
 * Hands the links the program was started with, and every link that arrives later, to
 * `handleSignInLink`. Returns the function that stops listening.
 */
export function startSignInLinks(): () => void {
  let live = true;
  let stop: (() => void) | null = null;
  deepLink
    .getCurrent()
    .then((links) => {
      if (live) handleLinks(links);
    })
    .catch(logFailure('reading the start links'));
  listen<unknown>(NEW_URL_EVENT, (links) => handleLinks(links))
    .then((unlisten) => {
      if (live) stop = unlisten;
      else unlisten();
    })
    .catch(logFailure('listening for links'));
  return () => {
    live = false;
    stop?.();
  };
}

/**
 * The account view's "Log in on the Website": shows the waiting overlay and opens the website. A
 * browser that does not open leaves the overlay waiting until it gives up.
 */
export function startWebsiteSignIn(): Promise<void> {
  connectStatus.set('waiting');
  return reopenSignInPage();
}

/**
 * The user gives up waiting (Cancel or Escape): the overlay closes where the user was, and the
 * pending state is dropped, so that a link the website sends afterwards signs nothing in.
 */
export function cancelWebsiteSignIn(): void {
  if (connectStatus.get() !== 'waiting') return;
  dropSignInState();
  connectStatus.set('idle');
}

/** The user leaves the outcome (its Close button or Escape) before its 3 s are over. */
export function closeConnectResult(): void {
  const status = connectStatus.get();
  if (status === 'success' || status === 'error') connectStatus.set('idle');
}

/** "Open Login Page": opens the website again with a new state, which replaces the one sent before. */
export function reopenSignInPage(): Promise<void> {
  return openSignInPage(createSignInState()).then(() => {}, logFailure('opening the sign-in page'));
}

/**
 * The overlay's timers: waiting gives up after 120 s; an outcome stays 3 s, then the overlay
 * closes and `onClosed` runs (the page goes back to the start route). A change of state cancels
 * the running timer. Returns the function that stops watching.
 */
export function watchConnectStatus(onClosed: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const schedule = (status: ConnectStatus) => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (status === 'waiting') {
      timer = setTimeout(() => connectStatus.set('error'), CONNECT_WAIT_MS);
    } else if (status === 'success' || status === 'error') {
      timer = setTimeout(() => {
        timer = null;
        connectStatus.set('idle');
        onClosed();
      }, CONNECT_RESULT_MS);
    }
  };
  schedule(connectStatus.get());
  const unsubscribe = connectStatus.subscribe(schedule);
  return () => {
    unsubscribe();
    if (timer !== null) clearTimeout(timer);
  };
}
