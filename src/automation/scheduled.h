#pragma once
// Scheduled console commands (a server's `scheduled_commands`) and the 900-second pass that sends
// the due ones and lifts expired temporary bans.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/automation.h"

namespace kw {

class App;

// Commands (sync).
std::vector<ScheduledCommand> get_scheduled_commands(std::string folder);
// Errors: the console line's problem (console_line_problem, lib/text.h: a CR, LF or NUL anywhere),
// "Command can't be empty." (blank command; no id is used up), a command past
// kMaxConsoleCommandBytes, "A server can have at most 100 scheduled commands."
// (kMaxScheduledCommands; settings/template_fields.h), the save's text.
Result<ScheduledCommand> add_scheduled_command(std::string folder, std::string command, uint64_t interval_hours);
// Errors: "No scheduled command with that id." (nothing saved), the save's text.
Status set_scheduled_command_enabled(std::string folder, std::string id, bool enabled);
// Drops every command with the id and saves, also when none matched.
Status remove_scheduled_command(std::string folder, std::string id);
// Sets the first matching command's last run; nothing is saved when none matches; never fails.
void record_scheduled_command_run(const std::string& folder, const std::string& id, uint64_t when_unix);

// Whether the command is due at `now` (a last run after now counts as no time elapsed).
bool scheduled_command_due(const ScheduledCommand& c, uint64_t now);

// One pass at `now` over the known servers: for each running one, "pardon {player}" for every
// expired temporary ban (a ban leaves the list only once its pardon was delivered, so a failed one
// is tried again at the next pass), then every due command in list order, each success recorded.
// A stored command that is no console line (console_line_problem) is never sent: it is skipped
// with a log line, and tried (and skipped) again at every pass.
Task<void> temp_ban_and_schedule_pass(App& app, uint64_t now);
// The pass at the system clock (the background task's body, every 900 s).
Task<void> temp_ban_and_schedule_loop(App& app);

}  // namespace kw
