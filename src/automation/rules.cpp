/*
 * Reads and edits the automation rules held in a server's configuration. An edit loads the whole
 * configuration under the folder's lock, changes it in memory and saves it before the lock goes,
 * so it builds on the last saved state; the plain read takes no lock. New and changed rules go
 * through the same checks, and a refusal returns before the save.
 */
#include "automation/rules.h"

#include <algorithm>

#include "automation/webhooks.h"
#include "settings/server_config.h"
#include "settings/template_fields.h"

namespace kw {

namespace {

// Leaves the id, enabled flag and last run alone, which is what lets an update keep them. Strings
// and lists are moved out, so `s` must not be read afterwards. A setting added to RuleSettings
// must be copied here too, or both adding and updating lose it without an error.
void apply_settings(AutomationRule& rule, RuleSettings&& s) {
  rule.trigger = std::move(s.trigger);
  rule.empty_minutes = s.empty_minutes;
  rule.actions = std::move(s.actions);
  rule.first_join_only = s.first_join_only;
  rule.schedule_minutes = s.schedule_minutes;
  rule.cpu_threshold = s.cpu_threshold;
  rule.memory_threshold_mb = s.memory_threshold_mb;
  rule.condition = std::move(s.condition);
  rule.cooldown_minutes = s.cooldown_minutes;
  rule.circuit_breaker_max_per_hour = s.circuit_breaker_max_per_hour;
}

std::string too_many_rules_text() {
  return "A server can have at most " + std::to_string(kMaxAutomationRules) + " automation rules.";
}

// The result points into `c`'s own vector: it holds only while `c` lives and no rule is added or
// removed.
AutomationRule* find_rule(ServerConfig& c, const std::string& id) {
  for (auto& r : c.automation_rules)
    if (r.id == id) return &r;
  return nullptr;
}

// Changes the first rule with the id under the folder's lock and saves; nothing is saved when no
// rule has it.
Status change_rule(const std::string& folder, const std::string& id,
                   const std::function<void(AutomationRule&)>& change) {
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  AutomationRule* rule = find_rule(c, id);
  if (!rule) return err(kNoSuchRule);
  change(*rule);
  return save_server_config(folder, c);
}

}  // namespace

Result<AutomationRule> build_automation_rule(const std::string& folder, RuleSettings settings) {
  if (settings.actions.empty()) return err(kRuleNeedsAction);
  AutomationRule rule;
  rule.id = next_record_id();
  apply_settings(rule, std::move(settings));
  rule.enabled = true;
  if (auto p = automation_rule_problem(rule)) return err(*p);
  // The rule is judged before the lock is taken, so the lock covers just the load, the change and
  // the save.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  // Counted on the list loaded under the lock, so two adds at once can't both take the last place:
  // with 99 rules the first makes 100 and the second is refused.
  if (c.automation_rules.size() >= kMaxAutomationRules) return err(too_many_rules_text());
  c.automation_rules.push_back(rule);
  if (Status s = save_server_config(folder, c); !s) return err(s.error());
  return rule;
}

std::vector<AutomationRule> get_automation_rules(std::string folder) {
  return load_server_config(folder).automation_rules;
}

Result<AutomationRule> add_automation_rule(App& app, std::string folder, RuleSettings settings) {
  // Must come before the next line, which moves the settings and their actions away.
  if (auto p = rule_webhooks_problem(app, settings.actions)) return err(*p);
  return build_automation_rule(folder, std::move(settings));
}

Status update_automation_rule(App& app, std::string folder, std::string id, RuleSettings settings) {
  if (settings.actions.empty()) return err(kRuleNeedsAction);
  if (auto p = rule_webhooks_problem(app, settings.actions)) return err(*p);
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  AutomationRule* rule = find_rule(c, id);
  if (!rule) return err(kNoSuchRule);
  // The checks need the complete rule, so the settings go into a copy first; the loaded rule is
  // replaced only once the copy has passed.
  AutomationRule changed = *rule;
  apply_settings(changed, std::move(settings));
  if (auto p = automation_rule_problem(changed)) return err(*p);
  *rule = std::move(changed);
  return save_server_config(folder, c);
}

Status set_automation_rule_enabled(std::string folder, std::string id, bool enabled) {
  return change_rule(folder, id, [&](AutomationRule& r) { r.enabled = enabled; });
}

Status remove_automation_rule(std::string folder, std::string id) {
  return update_server_config(folder, [&](ServerConfig& c) {
    std::erase_if(c.automation_rules, [&](const AutomationRule& r) { return r.id == id; });
  });
}

void record_automation_rule_run(std::string folder, std::string id, uint64_t when_unix) {
  (void)change_rule(folder, id, [&](AutomationRule& r) { r.last_run_unix = when_unix; });
}

}  // namespace kw
