// The rule editor's form state and what it sends, the rules' summaries, the command warnings and
// the fleet interval's hint: the Automations tab's logic without its controls.
import type { AutomationActionInput, AutomationConditionInput, AutomationRule } from '../../../ipc';

export interface RuleFormState {
  trigger: string;
  emptyMinutes: string;
  actions: AutomationActionInput[];
  firstJoinOnly: boolean;
  scheduleMinutes: string;
  cpuThreshold: string;
  memoryThresholdMb: string;
  conditionKind: string;
  conditionValue: string;
  conditionTimeStart: string;
  conditionTimeEnd: string;
  cooldownMinutes: string;
  circuitBreakerMaxPerHour: string;
}

export const DEFAULT_FORM: RuleFormState = {
  trigger: 'player_join',
  emptyMinutes: '15',
  actions: [],
  firstJoinOnly: false,
  scheduleMinutes: '60',
  cpuThreshold: '90',
  memoryThresholdMb: '4096',
  conditionKind: 'none',
  conditionValue: '5',
  conditionTimeStart: '22:00',
  conditionTimeEnd: '06:00',
  cooldownMinutes: '',
  circuitBreakerMaxPerHour: '',
};

export const TRIGGERS: readonly (readonly [string, string])[] = [
  ['player_join', 'A player joins'],
  ['player_leave', 'A player leaves'],
  ['server_empty', 'Server is empty for'],
  ['crash', 'Server crashes'],
  ['server_online', 'Server finishes booting'],
  ['cpu_high', 'CPU usage exceeds'],
  ['memory_high', 'Memory usage exceeds'],
];

export const ACTIONS: readonly (readonly [string, string])[] = [
  ['run_command', 'Run console command'],
  ['stop_server', 'Stop the server'],
  ['run_backup', 'Run a backup'],
  ['run_webhook', 'Send webhook'],
  ['restart_server', 'Restart the server'],
];

export const CONDITIONS: readonly (readonly [string, string])[] = [
  ['none', 'No condition'],
  ['player_count_above', 'Player count is above'],
  ['player_count_below', 'Player count is below'],
  ['time_between', 'Time is between'],
];

export const triggerLabel = (t: string) => TRIGGERS.find(([v]) => v === t)?.[1] ?? '';
export const actionLabel = (k: string) => ACTIONS.find(([v]) => v === k)?.[1] ?? k;

/** Where a webhook action sends: the address's host (with its port), the text itself when it is no address, null when unset. */
export function webhookHost(url: string | null | undefined): string | null {
  const text = url?.trim() ?? '';
  if (text === '') return null;
  try {
    return new URL(text).host || text;
  } catch {
    return text;
  }
}

/** A number typed in a field as it is sent: NaN for text that is no number. */
const numberOf = (text: string) => (text.trim() === '' ? NaN : Number(text));
/** The number, or `fallback` when it is not a number or is 0. */
const orDefault = (text: string, fallback: number) => {
  const n = numberOf(text);
  return Number.isNaN(n) || n === 0 ? fallback : n;
};
/** The number, or null when blank, not a number or 0. */
const orNull = (text: string) => {
  const n = numberOf(text);
  return Number.isNaN(n) || n === 0 ? null : n;
};

export interface RuleArguments {
  trigger: string;
  emptyMinutes: number | null;
  actions: AutomationActionInput[];
  firstJoinOnly: boolean;
  scheduleMinutes: number | null;
  cpuThreshold: number | null;
  memoryThresholdMb: number | null;
  condition: AutomationConditionInput | null;
  cooldownMinutes: number | null;
  circuitBreakerMaxPerHour: number | null;
}

/** What a form state sends. A "scheduled" rule (made by the fleet card) keeps its interval. */
export function ruleArguments(s: RuleFormState): RuleArguments {
  let condition: AutomationConditionInput | null = null;
  if (s.conditionKind === 'time_between')
    condition = { kind: 'time_between', value: null, time_start: s.conditionTimeStart, time_end: s.conditionTimeEnd };
  else if (s.conditionKind !== 'none') {
    const v = numberOf(s.conditionValue);
    condition = { kind: s.conditionKind, value: Number.isNaN(v) ? 0 : v, time_start: null, time_end: null };
  }
  return {
    trigger: s.trigger,
    emptyMinutes: s.trigger === 'server_empty' ? orDefault(s.emptyMinutes, 15) : null,
    actions: s.actions,
    firstJoinOnly: s.firstJoinOnly,
    scheduleMinutes: s.trigger === 'scheduled' ? orDefault(s.scheduleMinutes, 60) : null,
    cpuThreshold: s.trigger === 'cpu_high' ? orDefault(s.cpuThreshold, 90) : null,
    memoryThresholdMb: s.trigger === 'memory_high' ? orDefault(s.memoryThresholdMb, 4096) : null,
    condition,
    cooldownMinutes: orNull(s.cooldownMinutes),
    circuitBreakerMaxPerHour: orNull(s.circuitBreakerMaxPerHour),
  };
}

/** The form state of a stored rule, with the defaults where it has none. */
export function formOf(rule: AutomationRule): RuleFormState {
  const text = (n: number | null | undefined, fallback: string) => (n == null ? fallback : String(n));
  const c = rule.condition;
  return {
    trigger: rule.trigger,
    emptyMinutes: text(rule.empty_minutes, DEFAULT_FORM.emptyMinutes),
    actions: rule.actions.map((a) => ({ ...a })),
    firstJoinOnly: rule.first_join_only,
    scheduleMinutes: text(rule.schedule_minutes, DEFAULT_FORM.scheduleMinutes),
    cpuThreshold: text(rule.cpu_threshold, DEFAULT_FORM.cpuThreshold),
    memoryThresholdMb: text(rule.memory_threshold_mb, DEFAULT_FORM.memoryThresholdMb),
    conditionKind: c ? c.kind : 'none',
    conditionValue: c?.value != null ? String(c.value) : DEFAULT_FORM.conditionValue,
    conditionTimeStart: c?.time_start ?? DEFAULT_FORM.conditionTimeStart,
    conditionTimeEnd: c?.time_end ?? DEFAULT_FORM.conditionTimeEnd,
    cooldownMinutes: rule.cooldown_minutes ? String(rule.cooldown_minutes) : '',
    circuitBreakerMaxPerHour: rule.circuit_breaker_max_per_hour ? String(rule.circuit_breaker_max_per_hour) : '',
  };
}

/** The rule's summary after "IF ". */
export function describeRule(rule: AutomationRule): string {
  const label = triggerLabel(rule.trigger);
  switch (rule.trigger) {
    case 'server_empty':
      return `${label} ${rule.empty_minutes ?? 15} min`;
    case 'player_join':
      return rule.first_join_only ? `${label} for the first time` : label;
    case 'cpu_high':
      return `${label} ${rule.cpu_threshold ?? 90}%`;
    case 'memory_high':
      return `${label} ${rule.memory_threshold_mb ?? 4096} MB`;
    case 'scheduled':
      return `Every ${rule.schedule_minutes ?? 60} minutes`;
    default:
      return label;
  }
}

const TARGETED = new Set([
  'give',
  'tellraw',
  'title',
  'effect',
  'enchant',
  'clear',
  'tp',
  'teleport',
  'playsound',
  'xp',
  'experience',
  'kill',
  'gamemode',
]);

function bracketWarning(text: string, open: string, close: string, name: string): string | null {
  let depth = 0;
  for (const ch of text) {
    if (ch === open) depth++;
    else if (ch === close) {
      if (depth === 0) return `Unbalanced ${name} - a "${close}" appears with no matching "${open}".`;
      depth--;
    }
  }
  return depth > 0 ? `Unbalanced ${name} - missing ${depth} closing "${close}".` : null;
}

/** Warnings about a console command; never blocking. */
export function commandWarnings(command: string): string[] {
  const text = command.trim();
  if (text === '') return [];
  const out: string[] = [];
  for (const w of [bracketWarning(text, '[', ']', 'brackets'), bracketWarning(text, '{', '}', 'braces')]) if (w) out.push(w);
  if ((text.match(/"/g) ?? []).length % 2 === 1) out.push('Unbalanced quotes - an odd number of " characters.');
  const body = text.startsWith('/') ? text.slice(1) : text;
  const word = /^\S+/.exec(body)?.[0] ?? '';
  if (TARGETED.has(word.toLowerCase()) && /^\s{2,}/.test(body.slice(word.length)))
    out.push(`"${word}" needs a target (e.g. @p or a player name) right after it - looks like it's missing.`);
  if (/[A-Za-z_]+\[[A-Za-z_]+=/.test(text))
    out.push('Uses item-component syntax (e.g. "chest[container=...]") - requires Minecraft 1.20.5+.');
  return out;
}

function amount(n: number): string {
  return Number.isInteger(n) ? String(n) : (Math.round(n * 10) / 10).toString();
}

/** The fleet interval's hint: "(1.5 hours)", "(2 days)", or nothing under an hour. */
export function intervalHint(minutesText: string): string {
  const m = Number(minutesText);
  if (minutesText.trim() === '' || !Number.isFinite(m) || m < 60) return '';
  if (m < 1440) {
    const h = m / 60;
    return `(${amount(h)} ${h === 1 ? 'hour' : 'hours'})`;
  }
  const d = m / 1440;
  return `(${amount(d)} ${d === 1 ? 'day' : 'days'})`;
}
