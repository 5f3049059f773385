/*
 * Defines the block of settings that ServerTemplate and ServerRecipe both embed, so one table
 * shapes both formats. The member names match those of ServerConfig, but the numbers start at 0
 * where ServerConfig has 2048 for `ram_mb` and 24 for the intervals.
 */
#pragma once
// The per-server settings that a configuration template or a recipe carries.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/automation.h"
#include "records/json.h"

namespace kw {

struct TemplateFields {
  std::uint64_t ram_mb = 0;
  std::string jvm_flag_preset;
  bool backup_enabled = false;
  std::uint64_t backup_interval_hours = 0;
  std::optional<std::uint32_t> max_backups;
  bool restart_enabled = false;
  std::uint64_t restart_interval_hours = 0;
  std::optional<std::uint32_t> health_alert_threshold;
  std::vector<ScheduledCommand> scheduled_commands;
  std::vector<AutomationRule> automation_rules;
  bool operator==(const TemplateFields&) const = default;
};
// A further required key would be absent from templates and recipes saved earlier, which would
// then fail to read.
KW_RECORD(TemplateFields, "TemplateFields",
          KW_REQUIRED(ram_mb),
          KW_REQUIRED(jvm_flag_preset),
          KW_REQUIRED(backup_enabled),
          KW_REQUIRED(backup_interval_hours),
          KW_OPTIONAL(max_backups),
          KW_REQUIRED(restart_enabled),
          KW_REQUIRED(restart_interval_hours),
          KW_OPTIONAL(health_alert_threshold),
          KW_REQUIRED(scheduled_commands),
          KW_REQUIRED(automation_rules));

}  // namespace kw
