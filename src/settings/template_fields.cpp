#include "settings/template_fields.h"

#include <atomic>

#include "lib/files.h"
#include "settings/server_config.h"

namespace kw {

namespace {
std::atomic<uint64_t> record_id_counter{0};
}  // namespace

std::string next_record_id() {
  const uint64_t millis = unix_millis_now();
  const uint64_t n = record_id_counter.fetch_add(1, std::memory_order_seq_cst);
  return std::to_string(millis) + "-" + std::to_string(n);
}

std::vector<ScheduledCommand> renew_scheduled_command_ids(const std::vector<ScheduledCommand>& commands) {
  std::vector<ScheduledCommand> out;
  out.reserve(commands.size());
  for (const auto& c : commands) {
    ScheduledCommand copy = c;
    copy.id = next_record_id();
    copy.last_run_unix.reset();
    out.push_back(std::move(copy));
  }
  return out;
}

std::vector<AutomationRule> renew_automation_rule_ids(const std::vector<AutomationRule>& rules) {
  std::vector<AutomationRule> out;
  out.reserve(rules.size());
  for (const auto& r : rules) {
    AutomationRule copy = r;
    copy.id = next_record_id();
    copy.last_run_unix.reset();
    out.push_back(std::move(copy));
  }
  return out;
}

TemplateFields template_fields_from_config(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  // A webhook's address carries its token: it stays with the server, out of what is shared.
  for (AutomationRule& rule : c.automation_rules)
    for (AutomationAction& action : rule.actions) action.webhook_url.reset();
  return TemplateFields{c.ram_mb,
                        std::move(c.jvm_flag_preset),
                        c.backup_enabled,
                        c.backup_interval_hours,
                        c.max_backups,
                        c.restart_enabled,
                        c.restart_interval_hours,
                        c.health_alert_threshold,
                        std::move(c.scheduled_commands),
                        std::move(c.automation_rules)};
}

Status apply_template_fields(const std::string& folder, const TemplateFields& fields) {
  return update_server_config(folder, [&](ServerConfig& c) {
    c.ram_mb = fields.ram_mb;
    c.jvm_flag_preset = fields.jvm_flag_preset;
    c.backup_enabled = fields.backup_enabled;
    c.restart_enabled = fields.restart_enabled;
    c.max_backups = fields.max_backups;
    c.health_alert_threshold = fields.health_alert_threshold;
    c.backup_interval_hours = std::max<uint64_t>(fields.backup_interval_hours, 1);
    c.restart_interval_hours = std::max<uint64_t>(fields.restart_interval_hours, 1);
    // Templates and recipes travel between people: what they would run (console commands,
    // webhooks) arrives switched off, for the user to look at and turn on.
    c.scheduled_commands = renew_scheduled_command_ids(fields.scheduled_commands);
    for (ScheduledCommand& command : c.scheduled_commands) command.enabled = false;
    c.automation_rules = renew_automation_rule_ids(fields.automation_rules);
    for (AutomationRule& rule : c.automation_rules) rule.enabled = false;
  });
}

}  // namespace kw
