// The automation rules of one server, as the automation engine holds them, and their changes: each
// stored, then the engine's list read anew.
import { useEffect, useState } from 'react';
import { addAutomationRule, removeAutomationRule, setAutomationRuleEnabled, updateAutomationRule, type AutomationRule } from '../../../ipc';
import { logFailure } from '../../../platform/log';
import { automationEngine } from '../../../shell/polling/automationEngine';
import { ruleArguments, type RuleFormState } from './ruleForm';

export function useAutomationRules(folder: string) {
  const [rules, setRules] = useState<readonly AutomationRule[]>(() => automationEngine.rulesOf(folder));

  const reload = async () => {
    await automationEngine.loadAutomationRules(folder).catch(logFailure('reading the automation rules'));
    setRules(automationEngine.rulesOf(folder));
  };

  useEffect(() => {
    void reload();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [folder]);

  const create = async (form: RuleFormState) => {
    await addAutomationRule({ folder, ...ruleArguments(form) });
    await reload();
  };

  const update = async (id: string, form: RuleFormState) => {
    await updateAutomationRule({ folder, id, ...ruleArguments(form) });
    await reload();
  };

  // A switch or a removal shows at once; the list is read anew whether the store succeeded or not.
  const settle = async (work: Promise<unknown>) => {
    try {
      await work;
    } finally {
      await reload();
    }
  };

  const setEnabled = (rule: AutomationRule, enabled: boolean) => {
    setRules((l) => l.map((r) => (r.id === rule.id ? { ...r, enabled } : r)));
    // Switching a rule on also lifts a pause of its circuit breaker.
    if (enabled) automationEngine.resumeRule(folder, rule.id);
    return settle(setAutomationRuleEnabled(folder, rule.id, enabled));
  };

  const remove = (rule: AutomationRule) => {
    setRules((l) => l.filter((r) => r.id !== rule.id));
    return settle(removeAutomationRule(folder, rule.id));
  };

  return { rules, isPaused: (id: string) => automationEngine.isPaused(folder, id), create, update, setEnabled, remove };
}
