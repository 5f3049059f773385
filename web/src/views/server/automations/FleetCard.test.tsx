import { render, screen } from '@testing-library/react';
import { expect, it } from 'vitest';
import { installCore } from '../../../test/core';
import { settle } from '../../../test/settle';
import { FleetCard } from './FleetCard';

const target = (folder: string) => ({ folder, automation_rule_id: `r-${folder}` });

it.each([
  ['every server still known', ['/srv/a', '/srv/b'], '2 servers'],
  ['one deleted or forgotten since', ['/srv/a'], '1 server (1 deleted or forgotten)'],
  ['the known list unread', null, '2 servers'],
])('a fleet rule counts the servers it is on: %s', async (_case, known, shown) => {
  installCore((cmd) => {
    if (cmd === 'get_known_servers') return known ?? Promise.reject('settings unreadable');
    if (cmd === 'get_server_info') return { platform: 'Paper' };
    if (cmd === 'list_fleet_automation_rules') return [{ id: 'f1', name: 'Nightly', applied_to: [target('/srv/a'), target('/srv/b')] }];
    return null;
  });
  render(<FleetCard />);
  await settle();
  expect(screen.getByText('Nightly').parentElement?.querySelector('.automations-dim')?.textContent).toBe(shown);
});
