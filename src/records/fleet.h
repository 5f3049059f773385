#pragma once
// Fleet automation rules: one automation rule given to several servers at once, kept as a list
// under the settings key "fleet_automation_rules".
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

// One server of a fleet rule: its folder and the id of the rule copy added to that folder's
// configuration.
struct FleetTarget {
  std::string folder;
  std::string automation_rule_id;
  bool operator==(const FleetTarget&) const = default;
};
KW_RECORD(FleetTarget, "FleetTarget",
          KW_REQUIRED(folder),
          KW_REQUIRED(automation_rule_id));

struct FleetAutomationRule {
  std::string id;
  std::string name;
  std::vector<FleetTarget> applied_to;
  bool operator==(const FleetAutomationRule&) const = default;
};
KW_RECORD(FleetAutomationRule, "FleetAutomationRule",
          KW_REQUIRED(id),
          KW_REQUIRED(name),
          KW_REQUIRED(applied_to));

}  // namespace kw
