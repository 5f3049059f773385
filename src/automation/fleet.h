#pragma once
// Fleet automations: one rule given to several servers at once, as independent copies, with a list
// naming the copies under the settings key "fleet_automation_rules".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "automation/rules.h"
#include "lib/result.h"
#include "records/automation.h"
#include "records/fleet.h"

namespace kw {

class App;

// Commands (sync). The stored list, or empty when absent or unreadable.
Result<std::vector<FleetAutomationRule>> list_fleet_automation_rules(App& app);
// One copy per target folder (in order; repeats give repeats), then the entry naming the copies
// that were made, with the failures as "{folder}: {message}". Errors: a blank name, a name past
// kMaxShortTextBytes, no targets, a rule that build_automation_rule refuses whatever the folder (its
// automation_rule_problem, before any copy is made), every copy failing, a stored list that cannot
// be read (it is left as it is), the store's save.
// The entry's id is the creation time in milliseconds, raised past any id already stored.
Result<std::pair<FleetAutomationRule, std::vector<std::string>>> create_fleet_automation_rule(
    App& app, std::string name, std::vector<std::string> target_folders, RuleSettings settings);
// Removes the copies of every entry with the id (failures ignored), then those entries.
Status delete_fleet_automation_rule(App& app, std::string id);

}  // namespace kw
