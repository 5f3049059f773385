/*
 * Binds plain structs to the table-driven JSON reader and writer, each KW_RECORD line giving one
 * field's place and its rule for absence. Reading judges JSON types and integer ranges only, so
 * any text passes as a kind or trigger, and code that acts on a rule must cope with unknown ones.
 */
#pragma once
// Records of the automation subsystem that travel in server configurations, templates and recipes:
// automation rules with their actions and condition, and scheduled console commands.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/json.h"

namespace kw {

struct AutomationAction {
  std::string kind;
  std::optional<std::string> command;
  std::optional<std::string> webhook_url;
  bool operator==(const AutomationAction&) const = default;
};
// The order of these lines matters: the reader also accepts a record as an array, matched by
// position, and the writer emits members in this order.
KW_RECORD(AutomationAction, "AutomationAction",
          KW_REQUIRED(kind),
          KW_OPTIONAL_DEFAULT_NONE(command),
          KW_OPTIONAL_DEFAULT_NONE(webhook_url));

struct AutomationCondition {
  std::string kind;
  // A double, so whole numbers and fractions both read.
  std::optional<double> value;
  std::optional<std::string> time_start;
  std::optional<std::string> time_end;
  bool operator==(const AutomationCondition&) const = default;
};
KW_RECORD(AutomationCondition, "AutomationCondition",
          KW_REQUIRED(kind),
          KW_OPTIONAL_DEFAULT_NONE(value),
          KW_OPTIONAL_DEFAULT_NONE(time_start),
          KW_OPTIONAL_DEFAULT_NONE(time_end));

struct AutomationRule {
  std::string id;
  std::string trigger;
  // Unsigned, so a negative or fractional number fails the reading of the whole rule; absent and
  // null both give none.
  std::optional<std::uint64_t> empty_minutes;
  std::vector<AutomationAction> actions;
  bool enabled = false;
  bool first_join_only = false;
  std::optional<std::uint64_t> schedule_minutes;
  std::optional<std::uint64_t> last_run_unix;
  std::optional<std::uint64_t> cpu_threshold;
  std::optional<std::uint64_t> memory_threshold_mb;
  std::optional<AutomationCondition> condition;
  std::optional<std::uint64_t> cooldown_minutes;
  std::optional<std::uint64_t> circuit_breaker_max_per_hour;
  bool operator==(const AutomationRule&) const = default;
};
// The list of actions must be present but may be empty. An absent first_join_only reads as false,
// while an explicit null is refused.
KW_RECORD(AutomationRule, "AutomationRule",
          KW_REQUIRED(id),
          KW_REQUIRED(trigger),
          KW_OPTIONAL_DEFAULT_NONE(empty_minutes),
          KW_REQUIRED(actions),
          KW_REQUIRED(enabled),
          KW_DEFAULT(first_join_only, false),
          KW_OPTIONAL_DEFAULT_NONE(schedule_minutes),
          KW_OPTIONAL_DEFAULT_NONE(last_run_unix),
          KW_OPTIONAL_DEFAULT_NONE(cpu_threshold),
          KW_OPTIONAL_DEFAULT_NONE(memory_threshold_mb),
          KW_OPTIONAL_DEFAULT_NONE(condition),
          KW_OPTIONAL_DEFAULT_NONE(cooldown_minutes),
          KW_OPTIONAL_DEFAULT_NONE(circuit_breaker_max_per_hour));

struct ScheduledCommand {
  std::string id;
  std::string command;
  // The 0 is only the starting value in memory; a reading without this member fails.
  std::uint64_t interval_hours = 0;
  bool enabled = false;
  std::optional<std::uint64_t> last_run_unix;
  bool operator==(const ScheduledCommand&) const = default;
};
KW_RECORD(ScheduledCommand, "ScheduledCommand",
          KW_REQUIRED(id),
          KW_REQUIRED(command),
          KW_REQUIRED(interval_hours),
          KW_REQUIRED(enabled),
          KW_OPTIONAL_DEFAULT_NONE(last_run_unix));

}  // namespace kw
