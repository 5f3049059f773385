import { act, fireEvent, render, screen } from '@testing-library/react';
import { useLocation } from 'react-router';
import { MemoryRouter } from 'react-router';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installCore, type Answer, type Call } from '../../test/core';
import {
  CONNECT_RESULT_MS,
  CONNECT_WAIT_MS,
  connectStatus,
  handleSignInLink,
  reopenSignInPage,
  startSignInLinks,
  startWebsiteSignIn,
  watchConnectStatus,
} from './signin';
import { ConnectOverlay } from './signinOverlay';
import { consumeSignInState, createSignInState, SIGN_IN_STATE_LIFETIME_MS } from './signinState';
import { displayName } from '../state/stores';

afterEach(() => {
  consumeSignInState(null);
  connectStatus.set('idle');
  displayName.set(null);
  vi.useRealTimers();
});

const link = (query: string, base = 'kettleway://connect') => `${base}?${query}`;
const commands = (calls: Call[]) => calls.map(({ cmd, args }) => ({ cmd, args }));
const settle = () => act(async () => {});

/** A core that answers the account calls; `fail` names the one that fails. */
function accountCore(fail?: string): Call[] {
  const answer: Answer = (cmd) => {
    if (cmd === fail) throw `${cmd} failed`;
    return cmd === 'get_display_name' ? 'Ada' : null;
  };
  return installCore(answer);
}

describe('one-time state', () => {
  it('is 32 hex digits, good once, and a new one replaces the old', () => {
    const first = createSignInState();
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    const second = createSignInState();
    expect(second).not.toBe(first);
    expect(consumeSignInState(first)).toBe(false);
    // The wrong candidate used it up.
    expect(consumeSignInState(second)).toBe(false);
    const third = createSignInState();
    expect(consumeSignInState(third)).toBe(true);
    expect(consumeSignInState(third)).toBe(false);
  });

  it('expires ten minutes after it was made', () => {
    vi.useFakeTimers();
    let state = createSignInState();
    vi.advanceTimersByTime(SIGN_IN_STATE_LIFETIME_MS - 1);
    expect(consumeSignInState(state)).toBe(true);
    state = createSignInState();
    vi.advanceTimersByTime(SIGN_IN_STATE_LIFETIME_MS);
    expect(consumeSignInState(state)).toBe(false);
  });
});

describe('sign-in link', () => {
  it('stores the e-mail address and the device token, refreshes the name and shows success', async () => {
    const calls = accountCore();
    const state = createSignInState();
    await handleSignInLink(link(`email=ada%40example.org&deviceToken=tok-1&state=${state}`));
    await settle();
    expect(commands(calls)).toEqual([
      { cmd: 'set_logged_in_email', args: { email: 'ada@example.org' } },
      { cmd: 'save_device_token', args: { token: 'tok-1' } },
      { cmd: 'get_display_name', args: {} },
    ]);
    expect(connectStatus.get()).toBe('success');
    expect(displayName.get()).toBe('Ada');
  });

  it('stores only the e-mail address when the link has no device token', async () => {
    const calls = accountCore();
    const state = createSignInState();
    await handleSignInLink(link(`state=${state}&email=a@b.c&deviceToken=`));
    expect(calls.map((c) => c.cmd)).toEqual(['set_logged_in_email', 'get_display_name']);
    expect(connectStatus.get()).toBe('success');
  });

  it.each([
    ['the e-mail address cannot be stored', 'set_logged_in_email', ['set_logged_in_email']],
    ['the device token cannot be stored', 'save_device_token', ['set_logged_in_email', 'save_device_token']],
  ])('shows the failure when %s', async (_name, fail, sent) => {
    connectStatus.set('waiting');
    const calls = accountCore(fail);
    const state = createSignInState();
    await handleSignInLink(link(`state=${state}&email=a@b.c&deviceToken=t`));
    expect(calls.map((c) => c.cmd)).toEqual(sent);
    expect(connectStatus.get()).toBe('error');
  });

  // Each case: the links that arrive in order, with "S" for the pending state; whether the state
  // is still good afterwards.
  it.each([
    ['the right link twice', [link('state=S&email=a@b.c'), link('state=S&email=a@b.c')], 1, false],
    ['a wrong state, then the right one', [link('state=0000&email=a@b.c'), link('state=S&email=a@b.c')], 0, false],
    ['no state', [link('email=a@b.c')], 0, false],
    ['no e-mail address', [link('state=S&deviceToken=t'), link('state=S&email=a@b.c')], 0, false],
    ['another host', [link('state=S&email=a@b.c', 'kettleway://disconnect')], 0, true],
    ['another scheme', [link('state=S&email=a@b.c', 'https://connect')], 0, true],
    ['no URL at all', ['connect?state=S&email=a@b.c'], 0, true],
  ])('%s', async (_name, links, accepted, stillGood) => {
    const calls = accountCore();
    const state = createSignInState();
    for (const l of links) await handleSignInLink(l.replace('state=S', `state=${state}`));
    expect(calls.filter((c) => c.cmd === 'set_logged_in_email')).toHaveLength(accepted);
    expect(connectStatus.get()).toBe(accepted ? 'success' : 'idle');
    expect(consumeSignInState(state)).toBe(stillGood);
  });

  it('opens the sign-in page with a fresh state each time and accepts only the last one', async () => {
    const calls = accountCore();
    await reopenSignInPage();
    await reopenSignInPage();
    const [first, second] = calls.map((c) => new URL(c.args.url as string).searchParams.get('state'));
    expect(first).toMatch(/^[0-9a-f]{32}$/);
    expect(second).not.toBe(first);
    await handleSignInLink(link(`state=${first}&email=a@b.c`));
    expect(connectStatus.get()).toBe('idle');

    await reopenSignInPage();
    const third = new URL(calls[2].args.url as string).searchParams.get('state');
    expect(third).not.toBe(second);
    await handleSignInLink(link(`state=${third}&email=a@b.c`));
    expect(connectStatus.get()).toBe('success');
  });

  it('takes the links of the start and of later launches, in order, until stopped', async () => {
    const calls = installCore((cmd) => (cmd === 'plugin:deep-link|get_current' ? ['kettleway://connect?state=x'] : null));
    createSignInState();
    const stop = startSignInLinks();
    await settle();
    // The start's link used up the state; a later link with a fresh one is taken.
    const state = createSignInState();
    window.__KETTLEWAY_EVENT__('deep-link://new-url', [link(`state=${state}&email=a@b.c`), link(`state=${state}&email=b@b.c`)]);
    await settle();
    expect(calls.filter((c) => c.cmd === 'set_logged_in_email').map((c) => c.args)).toEqual([{ email: 'a@b.c' }]);
    stop();
    expect(calls.map((c) => c.cmd)).toContain('plugin:event|unlisten');
  });
});

describe('overlay', () => {
  let here = '';
  function Probe() {
    here = useLocation().pathname;
    return null;
  }
  const renderOverlay = () =>
    render(
      <MemoryRouter initialEntries={['/account']}>
        <ConnectOverlay />
        <Probe />
      </MemoryRouter>,
    );

  it('waits with a button that opens the page again, then gives up after 120 s and goes home', async () => {
    vi.useFakeTimers();
    const calls = installCore();
    renderOverlay();
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(() => startWebsiteSignIn());
    expect(screen.getByRole('dialog').textContent).toContain('Log in through your default browser.');
    expect(screen.getByText("If it didn't open, please click this button.")).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open Login Page' }));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url', 'plugin:opener|open_url']);

    act(() => vi.advanceTimersByTime(CONNECT_WAIT_MS - 1));
    expect(connectStatus.get()).toBe('waiting');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByText('Unsuccessful connection, please try again later.')).toBeTruthy();
    expect(here).toBe('/account');
    act(() => vi.advanceTimersByTime(CONNECT_RESULT_MS));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(here).toBe('/');
  });

  it.each([
    ['Cancel', () => fireEvent.click(screen.getByRole('button', { name: 'Cancel' }))],
    ['Escape', () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' })],
  ])('ends the wait with %s: the user stays where they were, and a late link signs nothing in', async (_how, leave) => {
    vi.useFakeTimers();
    const calls = installCore();
    renderOverlay();
    await act(() => startWebsiteSignIn());
    const state = new URL(calls[0].args.url as string).searchParams.get('state');
    act(leave);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(connectStatus.get()).toBe('idle');
    act(() => vi.advanceTimersByTime(CONNECT_WAIT_MS + CONNECT_RESULT_MS));
    expect(connectStatus.get()).toBe('idle');
    expect(here).toBe('/account');
    await handleSignInLink(link(`state=${state}&email=ada%40example.org`));
    await settle();
    expect(calls.map((c) => c.cmd)).toEqual(['plugin:opener|open_url']);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays waiting when the browser cannot be opened', async () => {
    installCore(() => {
      throw 'Failed to open';
    });
    await startWebsiteSignIn();
    expect(connectStatus.get()).toBe('waiting');
  });

  it('shows success for 3 s; a change cancels the timer that was running', () => {
    vi.useFakeTimers();
    const closed = vi.fn();
    const stop = watchConnectStatus(closed);
    connectStatus.set('waiting');
    vi.advanceTimersByTime(CONNECT_WAIT_MS - 10);
    connectStatus.set('success');
    vi.advanceTimersByTime(CONNECT_RESULT_MS - 1);
    expect(connectStatus.get()).toBe('success');
    vi.advanceTimersByTime(1);
    expect(connectStatus.get()).toBe('idle');
    expect(closed).toHaveBeenCalledTimes(1);
    // An accepted link after the overlay gave up turns the error into success.
    connectStatus.set('error');
    vi.advanceTimersByTime(CONNECT_RESULT_MS - 1);
    connectStatus.set('success');
    vi.advanceTimersByTime(CONNECT_RESULT_MS - 1);
    expect(connectStatus.get()).toBe('success');
    stop();
    vi.advanceTimersByTime(CONNECT_RESULT_MS);
    expect(connectStatus.get()).toBe('success');
  });

  it.each([
    ['success', 'Done', 'Connected successfully!'],
    ['error', 'Escape', 'Unsuccessful connection, please try again later.'],
  ] as const)('shows the %s with its text and leaves it at once by %s, home', (status, how, text) => {
    vi.useFakeTimers();
    renderOverlay();
    act(() => connectStatus.set(status));
    // Its way out is not named like the title bar's window Close, which stays in reach beside it.
    expect(screen.getByRole('dialog').textContent).toBe(`${text}Done`);
    expect(screen.queryByRole('button', { name: 'Close' })).toBeNull();
    if (how === 'Done') fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    else fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(connectStatus.get()).toBe('idle');
    expect(here).toBe('/');
    // The outcome's timer went with it: a new sign-in is not cut short.
    act(() => connectStatus.set('waiting'));
    act(() => vi.advanceTimersByTime(CONNECT_RESULT_MS));
    expect(connectStatus.get()).toBe('waiting');
  });
});
