#pragma once
// Carrying a server's reusable settings (`TemplateFields`) out of and into its configuration, and
// the process-wide record ids of scheduled commands and automation rules.
#include <string>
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

// The ten template fields of the server, as stored (ids and last runs kept), except that rule
// actions lose their webhook addresses (they hold the webhook's token).
TemplateFields template_fields_from_config(const std::string& folder);

// Writes the ten fields into the server's configuration: intervals at least 1; the scheduled
// commands and then the rules replaced by renewed copies, every one of them switched off; every
// other field kept.
Status apply_template_fields(const std::string& folder, const TemplateFields& fields);

}  // namespace kw
