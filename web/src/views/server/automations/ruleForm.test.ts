import { describe, expect, it } from 'vitest';
import type { AutomationRule } from '../../../ipc';
import { DEFAULT_FORM, commandWarnings, describeRule, formOf, intervalHint, ruleArguments, webhookHost } from './ruleForm';

describe('the rule form', () => {
  it('sends what the form holds, with defaults for blanks, zeros and text', () => {
    const a = ruleArguments({
      ...DEFAULT_FORM,
      trigger: 'server_empty',
      emptyMinutes: '0',
      cooldownMinutes: '0',
      conditionKind: 'player_count_above',
      conditionValue: 'x',
    });
    expect(a).toMatchObject({
      emptyMinutes: 15,
      cpuThreshold: null,
      cooldownMinutes: null,
      circuitBreakerMaxPerHour: null,
      scheduleMinutes: null,
    });
    expect(a.condition).toEqual({ kind: 'player_count_above', value: 0, time_start: null, time_end: null });
    const night = ruleArguments({ ...DEFAULT_FORM, trigger: 'cpu_high', cpuThreshold: '1.5', conditionKind: 'time_between' });
    expect(night.cpuThreshold).toBe(1.5); // refused by the command, whose message the form shows
    expect(night.condition).toEqual({ kind: 'time_between', value: null, time_start: '22:00', time_end: '06:00' });
    expect(ruleArguments({ ...DEFAULT_FORM, conditionKind: 'tps_below', conditionValue: '3' }).condition?.kind).toBe('tps_below');
  });

  it('keeps the interval of a scheduled rule it edits', () => {
    const rule: AutomationRule = {
      id: '1',
      trigger: 'scheduled',
      empty_minutes: null,
      actions: [{ kind: 'restart_server', command: null, webhook_url: null }],
      enabled: true,
      first_join_only: false,
      schedule_minutes: 1440,
      last_run_unix: 5,
      cpu_threshold: null,
      memory_threshold_mb: null,
      condition: null,
      cooldown_minutes: 0,
      circuit_breaker_max_per_hour: 3,
    };
    const form = formOf(rule);
    expect(form.cooldownMinutes).toBe('');
    expect(ruleArguments(form)).toMatchObject({ scheduleMinutes: 1440, circuitBreakerMaxPerHour: 3 });
    expect(describeRule({ ...rule, trigger: 'server_empty', empty_minutes: null })).toBe('Server is empty for 15 min');
    expect(describeRule({ ...rule, trigger: 'player_join', first_join_only: true })).toBe('A player joins for the first time');
    expect(describeRule({ ...rule, trigger: 'memory_high' })).toBe('Memory usage exceeds 4096 MB');
  });

  it('warns about commands that look wrong', () => {
    const cases: [string, string[]][] = [
      ['', []],
      ['say hi', []],
      ['give @p diamond]', ['Unbalanced brackets - a "]" appears with no matching "[".']],
      ['data merge {a:{b:1}', ['Unbalanced braces - missing 1 closing "}".']],
      ['say "hi', ['Unbalanced quotes - an odd number of " characters.']],
      ['/give  minecraft:bread', ['"give" needs a target (e.g. @p or a player name) right after it - looks like it\'s missing.']],
      ['give @p chest[container=[]]', ['Uses item-component syntax (e.g. "chest[container=...]") - requires Minecraft 1.20.5+.']],
    ];
    for (const [command, warnings] of cases) expect(commandWarnings(command), command).toEqual(warnings);
  });

  it('hints the fleet interval in hours or days', () => {
    const cases: [string, string][] = [
      ['59', ''],
      ['60', '(1 hour)'],
      ['90', '(1.5 hours)'],
      ['1440', '(1 day)'],
      ['2880', '(2 days)'],
      ['x', ''],
    ];
    for (const [minutes, hint] of cases) expect(intervalHint(minutes), minutes).toBe(hint);
  });
});

it('names the host a webhook sends to, or the text when it is no address', () => {
  const cases: [string | null, string | null][] = [
    ['https://attacker.example/collect?k=1', 'attacker.example'],
    [' http://127.0.0.1:8443/hook ', '127.0.0.1:8443'],
    ['https://user:pw@hooks.example.org/T0KEN', 'hooks.example.org'],
    ['attacker.example/collect', 'attacker.example/collect'],
    ['   ', null],
    [null, null],
  ];
  for (const [url, host] of cases) expect(webhookHost(url)).toBe(host);
});
