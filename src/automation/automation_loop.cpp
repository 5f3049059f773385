/*
 * Fires automation rules on the server side, one pass at a time. A pass walks the known servers in
 * sequence, reads a server's rules, decides from the trigger whether each enabled one is due,
 * awaits its actions, then records the run. That recorded time is what the due checks read on
 * later passes, so it spaces out repeated firings. One clock value serves the whole pass, however
 * long the actions take.
 */
#include "automation/automation_loop.h"

#include <cmath>
#include <limits>

#include "automation/rules.h"
#include "backup/backup.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "server_process/process_stats.h"
#include "server_process/restart.h"
#include "server_process/server_log.h"
#include "server_process/status.h"
#include "server_process/stop.h"
#include "settings/known_servers.h"

namespace kw {

namespace {
constexpr uint64_t kResourceQuietSeconds = 300;

// Callers handle a missing last run themselves, since 0 here would read as "just ran". The
// comparison keeps the unsigned subtraction from wrapping when the clock was set back.
uint64_t elapsed_since(std::optional<uint64_t> last, uint64_t now) { return last && now > *last ? now - *last : 0; }

uint64_t whole_value(double v) {
  if (std::isnan(v) || v <= 0) return 0;
  // As a double this literal is 2^64, the first value that no longer fits; casting it or anything
  // larger would be undefined behaviour.
  if (v >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(v);
}
}  // namespace

bool scheduled_rule_due(const AutomationRule& rule, uint64_t now) {
  if (!rule.last_run_unix) return true;
  const uint64_t minutes = rule.schedule_minutes.value_or(60);
  // Part minutes are dropped: with a 60-minute interval, 3599 s gives 59 and waits, 3600 s gives
  // 60 and fires.
  return elapsed_since(rule.last_run_unix, now) / 60 >= minutes;
}

bool resource_rule_fires(double measured, uint64_t threshold, std::optional<uint64_t> last_run_unix, uint64_t now) {
  // With a threshold of 90, a reading of 89.9 becomes 89 and does not fire; 90.0 does.
  if (whole_value(measured) < threshold) return false;
  return !last_run_unix || elapsed_since(last_run_unix, now) >= kResourceQuietSeconds;
}

Task<void> run_automation_actions(App& app, std::string folder, std::vector<AutomationAction> actions, bool running) {
  for (const AutomationAction& a : actions) {
    if (a.kind == "run_command") {
      if (!running || !a.command) continue;
      // A file written before console lines were checked, or edited by hand, may hold one that
      // would reach the console as several commands.
      if (auto p = console_line_problem(*a.command)) {
        log_line("kettleway: an automation command of " + folder + " not sent: " + *p);
        continue;
      }
      (void)co_await send_server_command(app, app.state(), folder, *a.command);
    } else if (a.kind == "stop_server") {
      (void)co_await stop_server_marked(app, folder);
    } else if (a.kind == "restart_server") {
      if (running) (void)co_await restart_server(app, app.state(), folder);
    } else if (a.kind == "run_backup") {
      (void)co_await perform_backup(app, folder);
    }
  }
}

Task<void> automation_pass(App& app, uint64_t now) {
  auto known = co_await known_servers_async(app);
  if (!known) co_return;
  for (const std::string& folder : *known) {
    auto running_result = co_await is_server_running_async(app, app.state(), folder);
    // A failed check counts as not running, which holds back resource rules, console commands and
    // restarts.
    const bool running = running_result && *running_result;
    const auto rules = co_await app.runtime().run_blocking([folder] { return get_automation_rules(folder); });
    for (const AutomationRule& rule : rules) {
      if (!rule.enabled) continue;
      bool fires = false;
      if (rule.trigger == "scheduled") {
        fires = scheduled_rule_due(rule, now);
      } else if (rule.trigger == "cpu_high" || rule.trigger == "memory_high") {
        if (!running) continue;
        auto stats = co_await get_server_stats(app.state(), folder);
        // Without a reading the rule is passed over unrecorded, so the next pass can try again.
        if (!stats) continue;
        fires = rule.trigger == "cpu_high"
                    ? resource_rule_fires(stats->cpu_percent, rule.cpu_threshold.value_or(90), rule.last_run_unix, now)
                    : resource_rule_fires(double(stats->memory_mb), rule.memory_threshold_mb.value_or(4096),
                                          rule.last_run_unix, now);
      }
      if (!fires) continue;
      co_await run_automation_actions(app, folder, rule.actions, running);
      const std::string id = rule.id;
      // Written after the actions and whatever their outcome, since their results are dropped: a
      // failed backup still waits out the full interval. The time stored is the pass's start, not
      // the moment the actions ended.
      co_await app.runtime().run_blocking([folder, id, now] { record_automation_rule_run(folder, id, now); });
    }
  }
}

Task<void> automation_loop(App& app) { co_await automation_pass(app, unix_now()); }

}  // namespace kw
