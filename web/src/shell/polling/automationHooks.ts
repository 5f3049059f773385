// The page's automation engine as the polling loop uses it. The engine registers itself with
// `setAutomationEngine`; until then the hooks do nothing. The loop never waits for a hook, and a
// hook's failure is logged and otherwise ignored.
import { logFailure } from '../../platform/log';

export type AutomationTrigger = 'crash' | 'server_online' | 'player_join' | 'player_leave';

export interface AutomationEngine {
  fireAutomationTrigger(folder: string, trigger: AutomationTrigger, player?: string): unknown;
  checkServerEmptyRules(folder: string): unknown;
  resetServerEmptyTimer(folder: string): unknown;
  loadAutomationRules(folder: string): unknown;
}

const idle: AutomationEngine = {
  fireAutomationTrigger: () => {},
  checkServerEmptyRules: () => {},
  resetServerEmptyTimer: () => {},
  loadAutomationRules: () => {},
};

let engine: AutomationEngine = idle;

export function setAutomationEngine(next: AutomationEngine | null): void {
  engine = next ?? idle;
}

/** Calls one hook without waiting for it; a throw or a rejection is logged, as every hand-off of the loop. */
export function runHook<K extends keyof AutomationEngine>(name: K, ...args: Parameters<AutomationEngine[K]>): void {
  try {
    const result = (engine[name] as (...a: unknown[]) => unknown)(...args);
    if (result instanceof Promise) result.catch(logFailure(`the automation hook ${name}`));
  } catch (e) {
    logFailure(`the automation hook ${name}`)(e);
  }
}
