import { fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeEach, expect, it } from 'vitest';
import { selectedServer } from '../../../shell/state/stores';
import { installCore } from '../../../test/core';
import { renderAt, settle } from '../../../app/render.fixture';

beforeEach(() => selectedServer.set('/srv/alpha'));
afterEach(() => selectedServer.set(null));

it('shows the stored MOTD with & codes, previews it and saves it back on leaving the field', async () => {
  let file = [
    { key: 'pvp', value: 'true' },
    { key: 'motd', value: '\u00a7aHello' },
  ];
  let fail: string | null = null;
  installCore((cmd, args) => {
    if (cmd === 'get_server_properties') return file;
    if (cmd === 'set_server_properties') {
      if (fail) throw fail;
      file = args.entries as typeof file;
      return null;
    }
    if (cmd === 'plugin:fs|read_file') throw 'No such file or directory (os error 2)';
    return null;
  });
  renderAt('/world?tab=appearance');
  await settle();
  expect(screen.getByText('No Icon')).toBeTruthy();
  const field = screen.getByRole('textbox') as HTMLTextAreaElement;
  expect(field.value).toBe('&aHello');
  expect(screen.getByText('Hello').getAttribute('style')).toContain('color: rgb(85, 255, 85)');
  fireEvent.change(field, { target: { value: '&c&lBig &x' } });
  fireEvent.blur(field);
  await settle();
  expect(file).toEqual([
    { key: 'pvp', value: 'true' },
    { key: 'motd', value: '\u00a7c\u00a7lBig &x' },
  ]);
  expect(screen.getByText('Saved.')).toBeTruthy();

  fail = 'Permission denied (os error 13)';
  fireEvent.blur(field);
  await settle();
  expect(screen.getByText('Permission denied (os error 13)')).toBeTruthy();
});
