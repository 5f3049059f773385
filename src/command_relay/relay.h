#pragma once
// The relay to the vendor's website: every 5 s the servers with the relay switched on that are
// due are reported in one batch, the commands that come back are run and acknowledged, and each
// synced server is rescheduled by a back-off (quiet servers slow down, commands speed them up).
// The outcome of the last step is the relay status the Account page shows. Also the immediate
// report of one server and the one-time migration that turned the relay off by default.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "lib/async_lock.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;

struct ReportSchedule {
  uint64_t due_unix = 0;
  uint8_t level = 0;
};

// The relay's process-wide state, kept on the App.
struct RelayState {
  std::mutex mu;
  std::optional<RelayStatus> status;
  std::map<std::string, ReportSchedule, std::less<>> schedule;
  // The clock of the schedule and of the status times; tests move it.
  std::function<uint64_t()> now_unix;
  // The one-time migration runs before the first relay cycle, whichever of the two starts first.
  std::shared_ptr<AsyncLock> migration_lock = std::make_shared<AsyncLock>();
  bool migration_ran = false;

  RelayState();
};

// The interval after a report, by whether the server ran and the back-off level (0..5).
uint64_t report_interval(bool running, uint8_t level);

bool relay_report_due(App& app, const std::string& folder);
void schedule_next_report(App& app, const std::string& folder, bool had_commands, bool running);
void set_relay_status(App& app, bool ok, std::string message);

// Command "get_relay_status": the last status recorded since the program started, or none.
std::optional<RelayStatus> get_relay_status(App& app);

// One cycle of the relay loop (the background task repeats it every 5 s).
Task<void> relay_pass(App& app);

// Command "report_farlink_status_now": reports one server at once, runs the commands that come
// back, and records the outcome in the relay status. Never fails.
Task<void> report_farlink_status_now(App& app, std::string folder);

// The one-time start-up task that turns the relay off for every known server and leaves a notice
// for the page.
Task<void> migrate_farlink_default_off(App& app);
// Command "take_farlink_migration_notice": true once after the migration, false otherwise.
Result<bool> take_farlink_migration_notice(App& app);

}  // namespace kw
