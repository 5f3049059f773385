import { describe, expect, it } from 'vitest';
import { managedChanges } from './managedProperties';

describe('managedChanges', () => {
  it('lists the managed settings a generated file would change, and nothing else', () => {
    const generated = '```\n# x\npvp=false\nserver-port = 25566\nenable-rcon=true\nrcon.password=\nrcon.port=25575\n```\n';
    const current = [
      { key: 'server-port', value: '25565' },
      { key: 'enable-rcon', value: 'true' },
      { key: 'rcon.password', value: 'secret' },
    ];
    expect(managedChanges(generated, current)).toEqual([
      { key: 'server-port', from: '25565', to: '25566' },
      { key: 'rcon.password', from: 'secret', to: '' },
      { key: 'rcon.port', from: null, to: '25575' },
    ]);
  });
});
