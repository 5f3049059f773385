#pragma once
// Carrying a server's reusable settings (`TemplateFields`) out of and into its configuration, the
// process-wide record ids of scheduled commands and automation rules, and the bounds on what they
// may hold.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/templates.h"

namespace kw {

// A new record id: Unix milliseconds, "-", the next number of the one process-wide counter (0 at
// start). Every new scheduled command and automation rule takes its id from here, so no two ids of
// one process run share a number.
std::string next_record_id();

// Copies with new ids and no `last_run_unix`, same order; the clock is read for every record.
std::vector<ScheduledCommand> renew_scheduled_command_ids(const std::vector<ScheduledCommand>& commands);
std::vector<AutomationRule> renew_automation_rule_ids(const std::vector<AutomationRule>& rules);

// What a server's scheduled commands and automation rules may hold, wherever they come from (the
// page, the fleet form, a template, a recipe file). The bounds are far above real use and keep a
// shared file from growing a server's configuration past what the program reads back
// (kMaxWholeFileBytes); the save refuses what would still go past it (save_server_config).
inline constexpr size_t kMaxScheduledCommands = 100;  // per server, template or recipe
inline constexpr size_t kMaxAutomationRules = 100;    // per server, template or recipe
inline constexpr size_t kMaxRuleActions = 20;         // per rule
// A console line (a scheduled command, a rule's command); RCON carries at most 1413 bytes anyway.
inline constexpr size_t kMaxConsoleCommandBytes = 2048;
inline constexpr size_t kMaxWebhookUrlBytes = 2048;
// Every other text: ids, names, triggers, kinds, condition times, the JVM preset.
inline constexpr size_t kMaxShortTextBytes = 256;

// Why the record can't be stored, or none: a text past its bound, a rule with more than
// kMaxRuleActions actions, a console line that breaks console_line_problem (lib/text.h). Each message
// names the bound, and for a rule the action it found ("Action 3: …").
std::optional<std::string> scheduled_command_problem(const ScheduledCommand& command);
std::optional<std::string> automation_rule_problem(const AutomationRule& rule);
// The counts of scheduled commands and rules, the JVM preset, the memory (server_ram_problem,
// settings/field_limits.h), then each record, the first problem
// led by where it is ("Scheduled command 2: …", "Automation rule 5: …").
std::optional<std::string> template_fields_problem(const TemplateFields& fields);
// "{what} is too long: {n} bytes (at most {limit})." when the text is past the limit.
std::optional<std::string> text_length_problem(std::string_view what, std::string_view text, size_t limit);

// The ten template fields of the server, as stored (ids and last runs kept), except that rule
// actions lose their webhook addresses (they hold the webhook's token).
TemplateFields template_fields_from_config(const std::string& folder);

// Writes the ten fields into the server's configuration: intervals at least 1; the scheduled
// commands and then the rules replaced by renewed copies, every one of them switched off; every
// other field kept. Fields with a template_fields_problem are refused with it, nothing written.
Status apply_template_fields(const std::string& folder, const TemplateFields& fields);

}  // namespace kw
