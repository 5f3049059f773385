#pragma once
// A server's automation rules, kept in its configuration's `automation_rules` in the order they were
// added. Every change is one load-change-save under the folder's lock (update_server_config).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/automation.h"
#include "records/json.h"

namespace kw {

class App;

// The settings of a rule that the page (and the fleet form) chooses: everything but its id, enabled
// flag and last run. The rule commands read it from the call's trailing keys (binding/invoke.h).
struct RuleSettings {
  using FromCallKeys = void;
  std::string trigger;
  std::optional<uint64_t> empty_minutes;
  std::vector<AutomationAction> actions;
  bool first_join_only = false;
  std::optional<uint64_t> schedule_minutes;
  std::optional<uint64_t> cpu_threshold;
  std::optional<uint64_t> memory_threshold_mb;
  std::optional<AutomationCondition> condition;
  std::optional<uint64_t> cooldown_minutes;
  std::optional<uint64_t> circuit_breaker_max_per_hour;
};
KW_RECORD(RuleSettings, "RuleSettings",
          KW_REQUIRED(trigger),
          KW_KEY("emptyMinutes", KW_OPTIONAL_DEFAULT_NONE(empty_minutes)),
          KW_REQUIRED(actions),
          KW_KEY("firstJoinOnly", KW_REQUIRED(first_join_only)),
          KW_KEY("scheduleMinutes", KW_OPTIONAL_DEFAULT_NONE(schedule_minutes)),
          KW_KEY("cpuThreshold", KW_OPTIONAL_DEFAULT_NONE(cpu_threshold)),
          KW_KEY("memoryThresholdMb", KW_OPTIONAL_DEFAULT_NONE(memory_threshold_mb)),
          KW_KEY("condition", KW_OPTIONAL_DEFAULT_NONE(condition)),
          KW_KEY("cooldownMinutes", KW_OPTIONAL_DEFAULT_NONE(cooldown_minutes)),
          KW_KEY("circuitBreakerMaxPerHour", KW_OPTIONAL_DEFAULT_NONE(circuit_breaker_max_per_hour)));

inline constexpr const char* kRuleNeedsAction = "A rule needs at least one action.";
inline constexpr const char* kNoSuchRule = "No automation rule with that id.";

// A new enabled rule with a fresh id, appended to the folder's rules and saved. Errors: the
// empty-actions text and the rule's automation_rule_problem (settings/template_fields.h: its
// actions, texts and console lines; nothing loaded), "A server can have at most 100 automation
// rules." (kMaxAutomationRules), the save's text.
Result<AutomationRule> build_automation_rule(const std::string& folder, RuleSettings settings);

// Commands (sync).
std::vector<AutomationRule> get_automation_rules(std::string folder);
// Both refuse, nothing saved, as build_automation_rule refuses a rule, and a webhook address that
// the webhook settings would refuse (rule_webhooks_problem, automation/webhooks.h: its text).
Result<AutomationRule> add_automation_rule(App& app, std::string folder, RuleSettings settings);
// Replaces the settings of the first rule with the id, keeping its id, enabled flag and last run.
Status update_automation_rule(App& app, std::string folder, std::string id, RuleSettings settings);
Status set_automation_rule_enabled(std::string folder, std::string id, bool enabled);
// Drops every rule with the id; an unknown id is no error (the file is still saved).
Status remove_automation_rule(std::string folder, std::string id);
// Sets the first matching rule's last run; an unknown id saves nothing; a failed save is dropped.
void record_automation_rule_run(std::string folder, std::string id, uint64_t when_unix);

}  // namespace kw
