// The page's automation engine: fires the selected server's rules for player joins and leaves, an
// empty server, a crash and a finished start, with their conditions, cooldowns and circuit
// breaker, and runs their actions through the same commands the page's buttons use. Its state
// lives in the page's memory only.
import {
  createBackup,
  getAutomationRules,
  hasPlayerJoinedBefore,
  recordPlayerSeen,
  restartServer,
  sendRuleWebhook,
  sendServerCommand,
  startServer,
  stopServer,
  type AutomationAction,
  type AutomationCondition,
  type AutomationRule,
} from '../../ipc';
import { logFailure } from '../../platform/log';
import { markRequestedStop, selectedServer, serverBooting, serverDisplayName } from '../state/stores';
import { addActivity } from './activityFeed';
import type { AutomationEngine, AutomationTrigger } from './automationHooks';
import { trackStart } from './starts';
import { playerRoster } from './roster';

const HOUR_MS = 3_600_000;
const DEFAULT_EMPTY_MINUTES = 15;

const ACTION_LABELS: Record<string, string> = {
  run_command: 'Run command',
  stop_server: 'Stop server',
  restart_server: 'Restart server',
  run_backup: 'Run backup',
  run_webhook: 'Webhook',
};

/** What the engine reads of the world; tests hand in their own clock and webhook call. */
export interface EngineWorld {
  now(): number;
  /** Local hour × 60 + minute at `now`. */
  minuteOfDay(): number;
  playerCount(): number;
  postWebhook(url: string, body: string): Promise<void>;
}

/**
 * Posts through the core, which checks the address as it checks the settings' webhook (a rule kept
 * from before that check never reaches a local or private address) and fails on a status outside
 * 200–299.
 */
async function postRuleWebhook(url: string, body: string): Promise<void> {
  await sendRuleWebhook(url, body);
}

const pageWorld: EngineWorld = {
  now: () => Date.now(),
  minuteOfDay: () => {
    const d = new Date();
    return d.getHours() * 60 + d.getMinutes();
  },
  playerCount: () => playerRoster.get().size,
  postWebhook: postRuleWebhook,
};

/** "HH:MM" to minutes after midnight; null when a part is not a number. */
function minutesOf(text: string): number | null {
  const [h, m] = text.split(':');
  const hours = Number(h);
  const minutes = Number(m ?? '');
  if (h === undefined || h.trim() === '' || (m ?? '').trim() === '' || !Number.isFinite(hours) || !Number.isFinite(minutes)) return null;
  return hours * 60 + minutes;
}

/** Whether a rule's condition holds now. */
export function conditionHolds(condition: AutomationCondition | null | undefined, world: EngineWorld): boolean {
  if (!condition) return true;
  switch (condition.kind) {
    case 'player_count_above':
      return condition.value != null && world.playerCount() > condition.value;
    case 'player_count_below':
      return condition.value != null && world.playerCount() < condition.value;
    case 'time_between': {
      if (!condition.time_start || !condition.time_end) return true;
      const s = minutesOf(condition.time_start);
      const e = minutesOf(condition.time_end);
      if (s === null || e === null) return false;
      const n = world.minuteOfDay();
      return s <= e ? s <= n && n <= e : n >= s || n <= e;
    }
    default:
      return true;
  }
}

function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return typeof e === 'string' ? e : String(e);
}

export class PageAutomationEngine implements AutomationEngine {
  private readonly rules = new Map<string, readonly AutomationRule[]>();
  private readonly stamps = new Map<string, Map<string, number>>();
  private readonly history = new Map<string, number[]>();
  private readonly paused = new Map<string, Set<string>>();
  private readonly emptySince = new Map<string, number>();
  private readonly firedWhileEmpty = new Map<string, Set<string>>();

  constructor(private readonly world: EngineWorld = pageWorld) {}

  async loadAutomationRules(folder: string): Promise<void> {
    const rules = await getAutomationRules(folder);
    this.rules.set(folder, rules);
  }

  rulesOf(folder: string): readonly AutomationRule[] {
    return this.rules.get(folder) ?? [];
  }

  /** Lets a rule paused by its circuit breaker fire again (the Automations tab does this when the rule is re-enabled). */
  resumeRule(folder: string, id: string): void {
    this.paused.get(folder)?.delete(id);
    this.history.delete(`${folder}\n${id}`);
  }

  isPaused(folder: string, id: string): boolean {
    return this.paused.get(folder)?.has(id) ?? false;
  }

  resetServerEmptyTimer(folder: string): void {
    this.emptySince.delete(folder);
    this.firedWhileEmpty.delete(folder);
  }

  async fireAutomationTrigger(folder: string, trigger: AutomationTrigger, player?: string): Promise<void> {
    let firstJoin = false;
    if (trigger === 'player_join' && player !== undefined) {
      try {
        firstJoin = !(await hasPlayerJoinedBefore(folder, player));
      } catch (e) {
        logFailure('the first-join question')(e);
        return;
      }
    }
    for (const rule of this.rulesOf(folder)) {
      if (!rule.enabled || rule.trigger !== trigger) continue;
      if (trigger === 'player_join' && rule.first_join_only && !firstJoin) continue;
      if (this.isPaused(folder, rule.id) || this.inCooldown(folder, rule) || !conditionHolds(rule.condition, this.world)) continue;
      this.recordFiring(folder, rule);
      await this.runActions(folder, rule);
      this.stamp(folder, rule);
    }
    if (trigger === 'player_join' && player !== undefined)
      await recordPlayerSeen(folder, player).catch(logFailure('recording a seen player'));
  }

  checkServerEmptyRules(folder: string): void {
    const rules = this.rulesOf(folder).filter((r) => r.enabled && r.trigger === 'server_empty');
    if (rules.length === 0) return;
    if (this.world.playerCount() > 0) {
      this.resetServerEmptyTimer(folder);
      return;
    }
    const now = this.world.now();
    const since = this.emptySince.get(folder) ?? now;
    this.emptySince.set(folder, since);
    const fired = this.firedWhileEmpty.get(folder) ?? new Set<string>();
    this.firedWhileEmpty.set(folder, fired);
    for (const rule of rules) {
      if (this.isPaused(folder, rule.id) || this.inCooldown(folder, rule) || !conditionHolds(rule.condition, this.world)) continue;
      const needed = (rule.empty_minutes ?? DEFAULT_EMPTY_MINUTES) * 60_000;
      if (now - since < needed || fired.has(rule.id)) continue;
      fired.add(rule.id);
      this.recordFiring(folder, rule);
      this.runActions(folder, rule).catch(logFailure('the actions of an empty-server rule'));
      this.stamp(folder, rule);
    }
  }

  private inCooldown(folder: string, rule: AutomationRule): boolean {
    const minutes = rule.cooldown_minutes ?? 0;
    if (minutes <= 0) return false;
    const at = this.stamps.get(folder)?.get(rule.id);
    return at !== undefined && this.world.now() - at < minutes * 60_000;
  }

  private stamp(folder: string, rule: AutomationRule): void {
    if ((rule.cooldown_minutes ?? 0) <= 0) return;
    const map = this.stamps.get(folder) ?? new Map<string, number>();
    map.set(rule.id, this.world.now());
    this.stamps.set(folder, map);
  }

  private recordFiring(folder: string, rule: AutomationRule): void {
    const key = `${folder}\n${rule.id}`;
    const now = this.world.now();
    const list = [...(this.history.get(key) ?? []), now].filter((t) => t >= now - HOUR_MS);
    this.history.set(key, list);
    const max = rule.circuit_breaker_max_per_hour ?? 0;
    if (max > 0 && list.length > max) {
      const set = this.paused.get(folder) ?? new Set<string>();
      set.add(rule.id);
      this.paused.set(folder, set);
      this.notice(folder, `Rule '${rule.trigger}' fired too many times in an hour and has been paused. Review and re-enable it.`);
    }
  }

  private notice(folder: string, message: string): void {
    addActivity(folder, serverDisplayName(folder), 'automation', message);
  }

  private async runActions(folder: string, rule: AutomationRule): Promise<void> {
    for (const action of rule.actions) {
      try {
        await this.runAction(folder, rule, action);
      } catch (e) {
        this.notice(folder, `${ACTION_LABELS[action.kind] ?? action.kind} failed: ${errorText(e)}`);
      }
    }
  }

  private async runAction(folder: string, rule: AutomationRule, action: AutomationAction): Promise<void> {
    switch (action.kind) {
      case 'run_command': {
        if (!action.command) return;
        const reply = await sendServerCommand(folder, action.command);
        this.notice(folder, `"${action.command}" → ${reply === '' ? '(no response)' : reply}`);
        return;
      }
      case 'stop_server':
        markRequestedStop(folder);
        await stopServer(folder);
        return;
      case 'restart_server':
        // After a crash there is nothing left to stop: the restart is a start, followed by the
        // polling loop as the title bar's start is, so that a crash of the new run is told too.
        if (rule.trigger === 'crash') {
          if (selectedServer.get() === folder) serverBooting.set(true);
          await trackStart(folder, startServer(folder));
          return;
        }
        await restartServer(folder);
        return;
      case 'run_backup':
        await createBackup(folder);
        return;
      case 'run_webhook': {
        if (!action.webhook_url) return;
        const body = JSON.stringify({
          server: serverDisplayName(folder),
          trigger: rule.trigger,
          player: null,
          timestamp: this.world.now(),
        });
        await this.world.postWebhook(action.webhook_url, body);
        return;
      }
      default:
        return;
    }
  }
}

/** The page's one engine. */
export const automationEngine = new PageAutomationEngine();
