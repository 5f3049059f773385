import { beforeEach, describe, expect, it } from 'vitest';
import type { AutomationRule } from '../../ipc';
import { installCore, type Call } from '../../test/core';
import { activityFeed, activityFor } from './activityFeed';
import { conditionHolds, PageAutomationEngine, type EngineWorld } from './automationEngine';
import { takeRequestedStop } from '../state/stores';

const F = '/srv/alpha';

function rule(over: Partial<AutomationRule> = {}): AutomationRule {
  return {
    id: 'r1',
    trigger: 'player_join',
    empty_minutes: null,
    actions: [{ kind: 'run_command', command: 'say hi', webhook_url: null }],
    enabled: true,
    first_join_only: false,
    schedule_minutes: null,
    last_run_unix: null,
    cpu_threshold: null,
    memory_threshold_mb: null,
    condition: null,
    cooldown_minutes: null,
    circuit_breaker_max_per_hour: null,
    ...over,
  };
}

interface World extends EngineWorld {
  clock: number;
  minute: number;
  players: number;
  posts: [string, string][];
  postFails: boolean;
}

function world(): World {
  const w: World = {
    clock: 1_000_000,
    minute: 0,
    players: 0,
    posts: [],
    postFails: false,
    now: () => w.clock,
    minuteOfDay: () => w.minute,
    playerCount: () => w.players,
    postWebhook: async (url, body) => {
      w.posts.push([url, body]);
      if (w.postFails) throw new Error('status 500 Internal Server Error');
    },
  };
  return w;
}

let calls: Call[];
let seen: Set<string>;
let rules: AutomationRule[];
let failing: Set<string>;

beforeEach(() => {
  activityFeed.set(new Map());
  seen = new Set();
  rules = [];
  failing = new Set();
  takeRequestedStop(F);
  calls = installCore((cmd, args) => {
    if (failing.has(cmd)) throw new Error(`${cmd} refused`);
    if (cmd === 'get_automation_rules') return rules;
    if (cmd === 'has_player_joined_before') return seen.has(String(args.player).toLowerCase());
    if (cmd === 'record_player_seen') seen.add(String(args.player).toLowerCase());
    if (cmd === 'send_server_command') return '';
    return null;
  });
});

const sent = () => calls.filter((c) => c.cmd === 'send_server_command').map((c) => c.args.command);
const notices = () => activityFor(F).map((e) => e.message);

describe('the page automation engine', () => {
  it('fires first-join rules once per player, whatever the letter case', async () => {
    rules = [rule({ first_join_only: true })];
    const e = new PageAutomationEngine(world());
    await e.loadAutomationRules(F);
    await e.fireAutomationTrigger(F, 'player_join', 'Alex');
    await e.fireAutomationTrigger(F, 'player_join', 'ALEX');
    await e.fireAutomationTrigger(F, 'player_leave');
    expect(sent()).toEqual(['say hi']);
    expect(notices()).toEqual(['"say hi" → (no response)']);
    expect(calls.filter((c) => c.cmd === 'record_player_seen')).toHaveLength(2);
  });

  it('trips the circuit breaker on the fourth firing within an hour', async () => {
    rules = [rule({ circuit_breaker_max_per_hour: 3 })];
    const w = world();
    const e = new PageAutomationEngine(w);
    await e.loadAutomationRules(F);
    for (let i = 0; i < 3; i++) await e.fireAutomationTrigger(F, 'player_join', 'A');
    expect(notices().some((m) => m.includes('paused'))).toBe(false);
    await e.fireAutomationTrigger(F, 'player_join', 'A');
    expect(sent()).toHaveLength(4);
    // The pause notice comes first; the tripping firing still runs its actions.
    expect(notices()[1]).toBe("Rule 'player_join' fired too many times in an hour and has been paused. Review and re-enable it.");
    await e.fireAutomationTrigger(F, 'player_join', 'A');
    expect(sent()).toHaveLength(4);
    e.resumeRule(F, 'r1');
    await e.fireAutomationTrigger(F, 'player_join', 'A');
    expect(sent()).toHaveLength(5);
    // Firings more than an hour apart never trip it.
    const spaced = new PageAutomationEngine(w);
    await spaced.loadAutomationRules(F);
    for (let i = 0; i < 5; i++) {
      w.clock += 3_600_001;
      await spaced.fireAutomationTrigger(F, 'player_join', 'A');
    }
    expect(sent()).toHaveLength(10);
  });

  it("starts a crashed server for a crash rule's restart, until the breaker pauses the rule", async () => {
    rules = [
      rule({ trigger: 'crash', actions: [{ kind: 'restart_server', command: null, webhook_url: null }], circuit_breaker_max_per_hour: 1 }),
    ];
    failing.add('restart_server'); // as the core answers for a server that does not run
    const e = new PageAutomationEngine(world());
    await e.loadAutomationRules(F);
    for (let i = 0; i < 3; i++) await e.fireAutomationTrigger(F, 'crash');
    expect(calls.filter((c) => c.cmd === 'start_server')).toHaveLength(2);
    expect(notices()).toEqual(["Rule 'crash' fired too many times in an hour and has been paused. Review and re-enable it."]);
  });

  it('honours cooldowns and conditions', async () => {
    rules = [rule({ cooldown_minutes: 10, condition: { kind: 'player_count_above', value: 5, time_start: null, time_end: null } })];
    const w = world();
    const e = new PageAutomationEngine(w);
    await e.loadAutomationRules(F);
    w.players = 5;
    await e.fireAutomationTrigger(F, 'player_leave');
    rules[0].trigger = 'player_leave';
    await e.loadAutomationRules(F);
    await e.fireAutomationTrigger(F, 'player_leave');
    expect(sent()).toHaveLength(0);
    w.players = 6;
    await e.fireAutomationTrigger(F, 'player_leave');
    w.clock += 599_999;
    await e.fireAutomationTrigger(F, 'player_leave');
    expect(sent()).toHaveLength(1);
    w.clock += 1;
    await e.fireAutomationTrigger(F, 'player_leave');
    expect(sent()).toHaveLength(2);
  });

  it('judges time windows across midnight to the minute', () => {
    const w = world();
    const night = { kind: 'time_between', value: null, time_start: '22:00', time_end: '06:00' };
    const cases: [number, boolean][] = [
      [22 * 60, true],
      [23 * 60 + 59, true],
      [0, true],
      [6 * 60, true],
      [6 * 60 + 1, false],
      [12 * 60, false],
    ];
    for (const [minute, holds] of cases) {
      w.minute = minute;
      expect(conditionHolds(night, w)).toBe(holds);
    }
    const one = { kind: 'time_between', value: null, time_start: '09:00', time_end: '09:00' };
    w.minute = 9 * 60;
    expect(conditionHolds(one, w)).toBe(true);
    w.minute = 9 * 60 + 1;
    expect(conditionHolds(one, w)).toBe(false);
    expect(conditionHolds({ ...one, time_start: 'x:00' }, w)).toBe(false);
    expect(conditionHolds({ ...one, time_end: '' }, w)).toBe(true);
    expect(conditionHolds({ kind: 'tps_below', value: null, time_start: null, time_end: null }, w)).toBe(true);
  });

  it('fires an empty-server rule once per empty period', async () => {
    rules = [rule({ trigger: 'server_empty', empty_minutes: 15 })];
    const w = world();
    const e = new PageAutomationEngine(w);
    await e.loadAutomationRules(F);
    e.checkServerEmptyRules(F);
    w.clock += 15 * 60_000 - 1;
    e.checkServerEmptyRules(F);
    await Promise.resolve();
    expect(sent()).toHaveLength(0);
    w.clock += 1;
    e.checkServerEmptyRules(F);
    w.clock += 60 * 60_000;
    e.checkServerEmptyRules(F);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent()).toHaveLength(1);
    w.players = 1;
    e.checkServerEmptyRules(F);
    w.players = 0;
    e.checkServerEmptyRules(F);
    w.clock += 15 * 60_000;
    e.checkServerEmptyRules(F);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent()).toHaveLength(2);
  });

  it('runs every action, reports failures, and marks its own stops', async () => {
    failing.add('create_backup');
    rules = [
      rule({
        trigger: 'crash',
        actions: [
          { kind: 'run_command', command: '', webhook_url: null },
          { kind: 'run_webhook', command: null, webhook_url: '' },
          { kind: 'run_backup', command: null, webhook_url: null },
          { kind: 'run_webhook', command: null, webhook_url: 'https://hooks.example/x' },
          { kind: 'stop_server', command: null, webhook_url: null },
        ],
      }),
    ];
    const w = world();
    w.postFails = true;
    const e = new PageAutomationEngine(w);
    await e.loadAutomationRules(F);
    await e.fireAutomationTrigger(F, 'crash');
    expect(sent()).toHaveLength(0);
    expect(w.posts).toEqual([
      ['https://hooks.example/x', JSON.stringify({ server: 'alpha', trigger: 'crash', player: null, timestamp: w.clock })],
    ]);
    expect(notices()).toEqual(['Webhook failed: status 500 Internal Server Error', 'Run backup failed: create_backup refused']);
    expect(calls.some((c) => c.cmd === 'stop_server')).toBe(true);
    expect(takeRequestedStop(F)).toBe(true);
  });

  it("posts a rule's webhook only through the core, which checks the address first", async () => {
    failing.add('send_rule_webhook');
    const fetched: unknown[] = [];
    const realFetch = globalThis.fetch;
    globalThis.fetch = (...args: unknown[]) => {
      fetched.push(args);
      return Promise.reject(new Error('no fetch'));
    };
    try {
      rules = [rule({ trigger: 'crash', actions: [{ kind: 'run_webhook', command: null, webhook_url: 'notaurl' }] })];
      const e = new PageAutomationEngine();
      await e.loadAutomationRules(F);
      await e.fireAutomationTrigger(F, 'crash');
    } finally {
      globalThis.fetch = realFetch;
    }
    expect(fetched).toEqual([]);
    const posts = calls.filter((c) => c.cmd === 'send_rule_webhook');
    expect(posts.map((c) => c.args.url)).toEqual(['notaurl']);
    expect(JSON.parse(String(posts[0].args.body))).toMatchObject({ server: 'alpha', trigger: 'crash', player: null });
    expect(notices()).toEqual(['Webhook failed: send_rule_webhook refused']);
  });

  it('keeps its cache when the rules cannot be read, and drops a join it cannot judge', async () => {
    rules = [rule()];
    const e = new PageAutomationEngine(world());
    await e.loadAutomationRules(F);
    failing.add('get_automation_rules');
    await expect(e.loadAutomationRules(F)).rejects.toBeTruthy();
    expect(e.rulesOf(F)).toHaveLength(1);
    failing.add('has_player_joined_before');
    await e.fireAutomationTrigger(F, 'player_join', 'Alex');
    expect(sent()).toHaveLength(0);
    expect(calls.some((c) => c.cmd === 'record_player_seen')).toBe(false);
  });
});
