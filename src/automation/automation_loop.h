#pragma once
// The native automation loop: once a minute it fires the "scheduled", "cpu_high" and "memory_high"
// rules of every known server and records each firing in the rule's `last_run_unix`.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/runtime.h"
#include "records/automation.h"

namespace kw {

class App;

// Whether a "scheduled" rule fires at `now`: never run, or its interval (schedule_minutes, 60 when
// unset) has passed since its last run (a last run after now counts as no time elapsed).
bool scheduled_rule_due(const AutomationRule& rule, uint64_t now);
// Whether a resource rule fires with this measured value: the value (CPU percent truncated toward
// zero; NaN and negatives as 0) is at least the threshold, and at least 300 s passed since its
// last run.
bool resource_rule_fires(double measured, uint64_t threshold, std::optional<uint64_t> last_run_unix, uint64_t now);

// Runs the actions in order, each to its end, dropping every result: commands and restarts only
// when `running`; stops and backups regardless; webhooks are the page's and are passed over. A
// command that is no console line (console_line_problem, lib/text.h) is skipped with a log line.
Task<void> run_automation_actions(App& app, std::string folder, std::vector<AutomationAction> actions, bool running);

// One pass at `now` over the known servers.
Task<void> automation_pass(App& app, uint64_t now);
// The pass at the system clock (the background task's body, every 60 s).
Task<void> automation_loop(App& app);

}  // namespace kw
