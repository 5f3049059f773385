/*
 * Hands each parsed value to the generic reader for the wanted type, so the record declarations
 * alone decide what is accepted and how a failure is worded.
 */
#include "records/automation_lists.h"

namespace kw {

Result<std::vector<AutomationRule>> automation_rule_list_from_value(const json::Value& v) {
  return json::from_value<std::vector<AutomationRule>>(v);
}

Result<std::vector<ScheduledCommand>> scheduled_command_list_from_value(const json::Value& v) {
  return json::from_value<std::vector<ScheduledCommand>>(v);
}

Result<std::optional<AutomationCondition>> automation_condition_from_value(const json::Value& v) {
  return json::from_value<std::optional<AutomationCondition>>(v);
}

}  // namespace kw
