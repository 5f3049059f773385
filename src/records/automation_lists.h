#pragma once
// Readers of the automation lists and of the optional rule condition from parsed values (the
// settings store, command arguments). Each is the generic reading of its type: a list must be an
// array and fails whole at its first bad element; the condition reads null as none.
#include <optional>
#include <vector>

#include "lib/result.h"
#include "records/automation.h"
#include "records/json.h"

namespace kw {

Result<std::vector<AutomationRule>> automation_rule_list_from_value(const json::Value& v);
Result<std::vector<ScheduledCommand>> scheduled_command_list_from_value(const json::Value& v);
Result<std::optional<AutomationCondition>> automation_condition_from_value(const json::Value& v);

}  // namespace kw
