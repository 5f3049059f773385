import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred, installCore } from '../test/core';
import { preloadViews } from './AppRoutes';
import { go, renderRoutes, whereAddress } from './routes.fixture';
import { RouteErrorBoundary } from './RouteErrorBoundary';
import { startTarget } from './StartRoute';
import { syncSelectedServer } from '../shell/polling/loop';
import { savedServerRead, selectedServer } from '../shell/state/stores';

// The selected tab in the tab list, or the "More" button beside it naming the tab chosen from its menu.
const selectedTabs = () =>
  Array.from(document.querySelectorAll('[role="tab"][aria-selected="true"], .tab-more > button.selected'), (t) => t.textContent);

savedServerRead.set(true);
afterEach(() => {
  selectedServer.set(null);
  savedServerRead.set(true);
});

describe('start route', () => {
  it.each([
    ['no known servers, whatever is saved', '/srv/a', [], '/wizard'],
    ['no known servers and nothing saved', null, [], '/wizard'],
    ['the saved folder is known', '/srv/b', ['/srv/a', '/srv/b'], '/server'],
    ['the saved folder is not known', '/srv/c', ['/srv/a'], '/all-servers'],
    ['the saved folder differs only in case', '/SRV/A', ['/srv/a'], '/all-servers'],
    ['nothing saved', null, ['/srv/a'], '/all-servers'],
    ['an empty saved folder', '', [''], '/all-servers'],
  ])('%s', (_name, saved, known, target) => {
    expect(startTarget(saved, known)).toBe(target);
  });

  it('asks both questions at once and replaces "/" with the target', async () => {
    const saved = deferred<string>();
    const known = deferred<string[]>();
    const calls = installCore((cmd) => (cmd === 'get_saved_server_folder' ? saved.promise : known.promise));
    renderRoutes(['/backups', '/']);
    await act(async () => {});
    expect(calls.map((c) => c.cmd).sort()).toEqual(['get_known_servers', 'get_saved_server_folder']);
    expect(whereAddress()).toBe('/');
    await act(async () => {
      saved.resolve('/srv/a');
      known.resolve(['/srv/a']);
    });
    expect(whereAddress()).toBe('/server');
    act(() => {
      go(-1);
    });
    expect(whereAddress()).toBe('/backups');
  });

  it('goes to the server list when a question fails', async () => {
    installCore((cmd) => {
      if (cmd === 'get_known_servers') throw 'settings unreadable';
      return '/srv/a';
    });
    renderRoutes(['/']);
    await act(async () => {});
    expect(whereAddress()).toBe('/all-servers');
  });
});

describe('routes', () => {
  it.each([
    ['/players?tab=invites', ['Invites']],
    ['/players', ['Online']],
    ['/content?tab=search', ['Mods & Plugins', 'Mods']],
    ['/world?tab=livemap', ['Live Map']],
    ['/networking?tab=domain', ['Custom Domain']],
  ])('%s opens on %j', async (entry, tabs) => {
    renderRoutes([entry]);
    await screen.findAllByRole('tab');
    expect(selectedTabs()).toEqual(tabs);
  });

  it.each(['/servers', '/nowhere/deeper'])('an address the page does not know (%s) is replaced by the start view', async (entry) => {
    installCore((cmd) => (cmd === 'get_saved_server_folder' ? '/srv/a' : ['/srv/a']));
    renderRoutes(['/backups', entry]);
    await act(async () => {});
    expect(whereAddress()).toBe('/server');
    act(() => {
      go(-1);
    });
    expect(whereAddress()).toBe('/backups');
  });

  it('keeps the view across a tab change and rebuilds it for another server', async () => {
    renderRoutes(['/server']);
    const first = (await screen.findByRole('heading', { level: 1 })).closest('section');
    expect(selectedTabs()).toEqual(['Overview']);
    act(() => {
      go('/server?tab=console');
    });
    expect(selectedTabs()).toEqual(['Console']);
    expect(screen.getByRole('heading', { level: 1 }).closest('section')).toBe(first);

    fireEvent.click(screen.getByRole('tab', { name: 'Overview' }));
    expect(whereAddress()).toBe('/server?tab=console');
    act(() => selectedServer.set('/srv/b'));
    const rebuilt = screen.getByRole('heading', { level: 1 }).closest('section');
    expect(rebuilt).not.toBe(first);
    expect(selectedTabs()).toEqual(['Console']);
  });
});

describe('the saved server', () => {
  it('is read before a view shows, so that what is typed in the view stays', async () => {
    await preloadViews(); // as a view whose script is in shows at once
    savedServerRead.set(false);
    const saved = deferred<string>();
    installCore((cmd) => (cmd === 'get_saved_server_folder' ? saved.promise : null));
    renderRoutes(['/settings']);
    const sync = syncSelectedServer();
    await act(async () => {});
    expect(screen.getByTestId('main').innerHTML).toBe('');

    await act(async () => {
      saved.resolve('/srv/a');
      await sync;
    });
    fireEvent.change(await screen.findByLabelText('Anthropic API Key'), { target: { value: 'sk-ant-typed' } });
    await act(() => syncSelectedServer());
    expect(screen.getByLabelText<HTMLInputElement>('Anthropic API Key').value).toBe('sk-ant-typed');
  });

  it('that could not be read leaves the views to show', async () => {
    savedServerRead.set(false);
    installCore((cmd) => {
      if (cmd === 'get_saved_server_folder') throw 'settings unreadable';
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderRoutes(['/settings']);
    await act(() => syncSelectedServer());
    await screen.findByLabelText('Anthropic API Key');
  });
});

describe('error boundary', () => {
  function Bomb(): never {
    throw new Error('boom');
  }

  it('shows the failure and reports it once, with retry after a failed send', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let answer = deferred<null>();
    const calls = installCore(() => answer.promise);
    render(
      <RouteErrorBoundary>
        <Bomb />
      </RouteErrorBoundary>,
    );
    expect(screen.getByRole('heading').textContent).toBe('Something went wrong rendering this page');
    expect(document.querySelector('pre')!.textContent).toMatch(/^boom\nError: boom\n/);
    expect(screen.getByRole('link').getAttribute('href')).toMatch(/^mailto:.+@.+/);
    const button = () => screen.getByRole('button') as HTMLButtonElement;

    await act(async () => fireEvent.click(button()));
    expect([button().textContent, button().getAttribute('aria-disabled')]).toEqual(['Sending...', 'true']);
    expect(calls[0].cmd).toBe('report_crash');
    expect(calls[0].args).toMatchObject({ kind: 'app', summary: 'boom', code: null });
    expect(calls[0].args.detail).toMatch(/^Error: boom\n/);

    await act(async () => answer.reject('Crash report service unavailable'));
    expect([button().textContent, button().disabled]).toEqual(['Send Crash Report', false]);
    expect(screen.getByText('Crash report service unavailable').className).toContain('text-danger');

    answer = deferred<null>();
    await act(async () => fireEvent.click(button()));
    expect(screen.queryByText('Crash report service unavailable')).toBeNull();
    await act(async () => answer.resolve(null));
    expect([button().textContent, button().getAttribute('aria-disabled')]).toEqual(['Report Sent', 'true']);
  });

  it('sends an empty detail for a thrown value without a stack', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const calls = installCore();
    function Thrower(): never {
      throw 'plain text';
    }
    render(
      <RouteErrorBoundary>
        <Thrower />
      </RouteErrorBoundary>,
    );
    await act(async () => fireEvent.click(screen.getByRole('button')));
    expect(calls[0].args).toEqual({ kind: 'app', summary: 'plain text', detail: '', code: null });
  });
});
