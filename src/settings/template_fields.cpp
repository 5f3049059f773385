/*
 * Carries a set of reusable settings out of a server's configuration and back into one, and
 * decides whether such a set may be stored. The checks return a finished sentence for the person,
 * or none; the larger ones call the smaller ones and stop at the first problem. Applying a set
 * runs the whole check before the configuration is touched, then gives the incoming records new
 * ids and leaves them switched off. Ids draw on one atomic counter shared by the process, so
 * threads can take them without a lock.
 */
#include "settings/template_fields.h"

#include <atomic>

#include "lib/files.h"
#include "lib/text.h"
#include "settings/field_limits.h"
#include "settings/server_config.h"

namespace kw {

namespace {
// Starts again at 0 with each process, so across restarts it is the milliseconds in front that
// tell ids apart.
std::atomic<uint64_t> record_id_counter{0};
}  // namespace

std::string next_record_id() {
  const uint64_t millis = unix_millis_now();
  // fetch_add hands back the value before the addition, so the first id ends in "-0". Two records
  // made in the same millisecond still differ, as in "1700000000000-0" and "1700000000000-1", and
  // so do two made around a clock that was set back.
  const uint64_t n = record_id_counter.fetch_add(1, std::memory_order_seq_cst);
  return std::to_string(millis) + "-" + std::to_string(n);
}

std::vector<ScheduledCommand> renew_scheduled_command_ids(const std::vector<ScheduledCommand>& commands) {
  std::vector<ScheduledCommand> out;
  out.reserve(commands.size());
  for (const auto& c : commands) {
    ScheduledCommand copy = c;
    copy.id = next_record_id();
    // The copy has not run under its new id; an inherited time would make it look as if it had.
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

std::optional<std::string> text_length_problem(std::string_view what, std::string_view text, size_t limit) {
  // size() counts bytes, not characters, so "é" in UTF-8 counts as two. A text exactly at the
  // limit passes: with a limit of 256, the first one refused has 257 bytes.
  if (text.size() <= limit) return std::nullopt;
  return std::string(what) + " is too long: " + std::to_string(text.size()) + " bytes (at most " +
         std::to_string(limit) + ").";
}

namespace {

std::optional<std::string> optional_text_problem(std::string_view what, const std::optional<std::string>& text,
                                                 size_t limit) {
  // An absent text has nothing to measure and passes, as an empty one does.
  return text ? text_length_problem(what, *text, limit) : std::nullopt;
}

std::optional<std::string> console_command_problem(std::string_view command) {
  // The form of the line is judged before its length, so a command that breaks both rules is
  // reported for its form.
  if (auto p = console_line_problem(command)) return p;
  return text_length_problem("The console command", command, kMaxConsoleCommandBytes);
}

std::optional<std::string> count_problem(std::string_view what, size_t count, size_t limit) {
  if (count <= limit) return std::nullopt;
  return "Too many " + std::string(what) + ": " + std::to_string(count) + " (at most " + std::to_string(limit) + ").";
}

// Whatever is present is checked, whichever kind the action has: an overlong command refuses an
// action even if its kind would not use one.
std::optional<std::string> action_problem(const AutomationAction& a) {
  if (auto p = text_length_problem("The action's kind", a.kind, kMaxShortTextBytes)) return p;
  if (a.command)
    if (auto p = console_command_problem(*a.command)) return p;
  return optional_text_problem("The webhook address", a.webhook_url, kMaxWebhookUrlBytes);
}

// Turns the zero-based index into the number a person counts. Calls nest, so the third action of
// the fifth rule reads "Automation rule 5: Action 3: …", from indexes 4 and 2.
std::string at(std::string_view what, size_t index, const std::string& problem) {
  return std::string(what) + " " + std::to_string(index + 1) + ": " + problem;
}

}  // namespace

std::optional<std::string> scheduled_command_problem(const ScheduledCommand& c) {
  if (auto p = text_length_problem("The id", c.id, kMaxShortTextBytes)) return p;
  return console_command_problem(c.command);
}

std::optional<std::string> automation_rule_problem(const AutomationRule& r) {
  if (auto p = text_length_problem("The id", r.id, kMaxShortTextBytes)) return p;
  if (auto p = text_length_problem("The trigger", r.trigger, kMaxShortTextBytes)) return p;
  // Counted before the loop, which therefore looks at no more than kMaxRuleActions actions.
  if (auto p = count_problem("actions in one rule", r.actions.size(), kMaxRuleActions)) return p;
  for (size_t i = 0; i < r.actions.size(); ++i)
    if (auto p = action_problem(r.actions[i])) return at("Action", i, *p);
  if (r.condition) {
    const AutomationCondition& c = *r.condition;
    if (auto p = text_length_problem("The condition's kind", c.kind, kMaxShortTextBytes)) return p;
    if (auto p = optional_text_problem("The condition's start time", c.time_start, kMaxShortTextBytes)) return p;
    if (auto p = optional_text_problem("The condition's end time", c.time_end, kMaxShortTextBytes)) return p;
  }
  return std::nullopt;
}

std::optional<std::string> template_fields_problem(const TemplateFields& f) {
  // Both counts come first, so an oversized list is refused before its records are walked one by
  // one.
  if (auto p = count_problem("scheduled commands", f.scheduled_commands.size(), kMaxScheduledCommands)) return p;
  if (auto p = count_problem("automation rules", f.automation_rules.size(), kMaxAutomationRules)) return p;
  if (auto p = text_length_problem("The JVM flag preset", f.jvm_flag_preset, kMaxShortTextBytes)) return p;
  if (auto p = server_ram_problem(f.ram_mb)) return p;
  for (size_t i = 0; i < f.scheduled_commands.size(); ++i)
    if (auto p = scheduled_command_problem(f.scheduled_commands[i])) return at("Scheduled command", i, *p);
  for (size_t i = 0; i < f.automation_rules.size(); ++i)
    if (auto p = automation_rule_problem(f.automation_rules[i])) return at("Automation rule", i, *p);
  return std::nullopt;
}

TemplateFields template_fields_from_config(const std::string& folder) {
  // This is a local copy and is not saved back: clearing the addresses below leaves the server's
  // own webhooks as they are.
  ServerConfig c = load_server_config(folder);
  // A webhook's address carries its token: it stays with the server, out of what is shared.
  for (AutomationRule& rule : c.automation_rules)
    for (AutomationAction& action : rule.actions) action.webhook_url.reset();
  // Values are matched to members by position, so this order must follow the declaration of
  // TemplateFields; two numbers swapped here could compile unnoticed.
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
  // Runs before update_server_config is called, so a refused set never reaches the configuration.
  if (auto p = template_fields_problem(fields)) return err(*p);
  return update_server_config(folder, [&](ServerConfig& c) {
    c.ram_mb = fields.ram_mb;
    c.jvm_flag_preset = fields.jvm_flag_preset;
    c.backup_enabled = fields.backup_enabled;
    c.restart_enabled = fields.restart_enabled;
    c.max_backups = fields.max_backups;
    c.health_alert_threshold = fields.health_alert_threshold;
    // An interval of 0 hours becomes 1, while 6 stays 6. The bound is applied here and not in the
    // check, so a zero is corrected rather than refused.
    c.backup_interval_hours = std::max<uint64_t>(fields.backup_interval_hours, 1);
    c.restart_interval_hours = std::max<uint64_t>(fields.restart_interval_hours, 1);
    // Templates and recipes travel between people: what they would run (console commands,
    // webhooks) arrives switched off, for the user to look at and turn on.
    c.scheduled_commands = renew_scheduled_command_ids(fields.scheduled_commands);
    // Renewed copies keep the enabled flag of their source, so it has to be cleared after the
    // renewal.
    for (ScheduledCommand& command : c.scheduled_commands) command.enabled = false;
    c.automation_rules = renew_automation_rule_ids(fields.automation_rules);
    for (AutomationRule& rule : c.automation_rules) rule.enabled = false;
  });
}

}  // namespace kw
