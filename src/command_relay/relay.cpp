/*
 * Reports servers that have the relay switched on to the website and runs the commands that come
 * back. A pass makes sure the migration has run, reads the device token, picks the servers that
 * are due, posts their reports as one batch, then handles the results server by server: status,
 * commands, next due time. An immediate report for one folder takes a similar path without the
 * schedule. RelayState holds the schedule and the latest status, both guarded by its mutex, and
 * the clock they use.
 */
#include "command_relay/relay.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "account_client/client.h"
#include "command_relay/protocol.h"
#include "command_relay/remote_commands.h"
#include "command_relay/status_report.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/settings_store.h"

namespace kw {

namespace {

// Seconds until the next report, indexed by level 0 to 5; both tables need kTopLevel + 1 entries.
constexpr uint64_t kRunningIntervals[] = {5, 10, 15, 30, 60, 180};
constexpr uint64_t kStoppedIntervals[] = {10, 30, 60, 180, 300, 600};
constexpr uint8_t kTopLevel = 5;

constexpr const char* kMigrationDone = "farlink_default_off_migration_done";
constexpr const char* kMigrationNotice = "farlink_default_off_migration_notice_pending";

// A missing or non-boolean value counts as false; the type test also keeps get<bool>() from
// throwing.
bool flag(const std::optional<json::Value>& v) { return v && v->is_boolean() && v->get<bool>(); }

// The migration itself: every known server turned off, then the done flag set, and the notice's
// flag with it when a server had the relay on (there is nothing to tell of otherwise, as on a fresh
// installation). Any failure leaves the rest for the next start.
void run_migration(App& app) {
  if (flag(settings_store(app).get(kMigrationDone))) return;
  auto folders = get_known_servers(app);
  if (!folders) return;
  bool turned_off = false;
  for (const auto& folder : *folders) {
    bool was_on = false;
    // The old value is taken in the same edit that clears it, and counts below only if that edit
    // succeeded.
    Status s = update_server_config(folder, [&was_on](ServerConfig& c) {
      was_on = c.farlink_enabled;
      c.farlink_enabled = false;
    });
    if (s && was_on) turned_off = true;
  }
  (void)settings_store(app).update([turned_off](json::Value& all) {
    // Both flags go into one update, so the migration is not marked done with its notice lost.
    all[kMigrationDone] = true;
    if (turned_off) all[kMigrationNotice] = true;
  });
}

Task<void> ensure_migrated(App& app) {
  RelayState& s = app.part<RelayState>();
  // Held while the migration runs, so a second caller waits for it to end and then finds
  // migration_ran set.
  auto guard = co_await s.migration_lock->lock();
  if (s.migration_ran) co_return;
  co_await app.runtime().run_blocking([&app] { run_migration(app); });
  // Set even when run_migration gave up early, so a failure is retried at the next start and not
  // on each pass.
  s.migration_ran = true;
}

// Runs each command of an accepted reply and acknowledges it before the next one starts.
Task<void> run_commands(App& app, const std::string& folder, const std::string& token,
                        const std::vector<PendingCommand>& commands) {
  for (const auto& c : commands) {
    CommandOutcome outcome = co_await run_remote_command(app, folder, c);
    co_await ack_remote_command(app, token, c.id, std::move(outcome));
  }
}

struct Due {
  std::string folder;
  std::string server_id;
};

// The folders that take part in this cycle and are due, with their server ids.
Task<std::vector<Due>> due_servers(App& app, const std::vector<std::string>& folders) {
  std::vector<Due> due;
  for (const auto& folder : folders) {
    const bool enabled =
        co_await app.runtime().run_blocking([folder] { return load_server_config(folder).farlink_enabled; });
    if (!enabled || !relay_report_due(app, folder)) continue;
    auto id = co_await app.runtime().run_blocking([&app, folder] { return get_server_id(app, folder); });
    if (!id) {
      set_relay_status(app, false, "Couldn't get/create a server id for " + folder + ".");
      continue;
    }
    due.push_back({folder, std::move(*id)});
  }
  co_return due;
}

}  // namespace

RelayState::RelayState() : now_unix([] { return unix_now(); }) {}

uint64_t report_interval(bool running, uint8_t level) {
  // Levels past the tables are clamped: level 2 gives 15 s running and 60 s stopped, while level 9
  // counts as 5 and gives 180 s and 600 s.
  const uint8_t l = level > kTopLevel ? kTopLevel : level;
  return running ? kRunningIntervals[l] : kStoppedIntervals[l];
}

bool relay_report_due(App& app, const std::string& folder) {
  RelayState& s = app.part<RelayState>();
  std::lock_guard lock(s.mu);
  auto it = s.schedule.find(folder);
  return it == s.schedule.end() || s.now_unix() >= it->second.due_unix;
}

void schedule_next_report(App& app, const std::string& folder, bool had_commands, bool running) {
  RelayState& s = app.part<RelayState>();
  std::lock_guard lock(s.mu);
  // Without commands a new folder starts at level 1 and climbs one level per call up to 5, so a
  // running server waits 10, 15, 30, 60, then 180 s. Commands reset it to level 0, which is 5 s.
  uint8_t level = 1;
  if (had_commands) level = 0;
  else if (auto it = s.schedule.find(folder); it != s.schedule.end())
    level = std::min<uint8_t>(it->second.level + 1, kTopLevel);
  s.schedule[folder] = {s.now_unix() + report_interval(running, level), level};
}

void set_relay_status(App& app, bool ok, std::string message) {
  RelayState& s = app.part<RelayState>();
  std::lock_guard lock(s.mu);
  // There is one status for the relay as a whole, so in a pass over several servers the last one
  // handled is what remains.
  s.status = RelayStatus{ok, std::move(message), s.now_unix()};
}

std::optional<RelayStatus> get_relay_status(App& app) {
  RelayState& s = app.part<RelayState>();
  std::lock_guard lock(s.mu);
  return s.status;
}

Task<void> relay_pass(App& app) {
  // Has to come before the configs are read, or servers the migration is to switch off could still
  // be reported.
  co_await ensure_migrated(app);
  SecretResult token = co_await read_device_token(app);
  if (!token || !*token) {
    set_relay_status(app, false, "Not logged in - log in on the Account page.");
    co_return;
  }
  auto folders = co_await app.runtime().run_blocking([&app] { return get_known_servers(app); });
  if (!folders) {
    set_relay_status(app, false, "Couldn't read the list of known servers.");
    co_return;
  }
  if (folders->empty()) {
    set_relay_status(app, false, "No servers selected yet - nothing to report.");
    co_return;
  }
  std::vector<Due> due = co_await due_servers(app, *folders);
  if (due.empty()) co_return;

  // Filled in the order of due, so running[i] belongs to due[i] when the results are handled.
  std::vector<bool> running;
  std::vector<json::Value> reports;
  for (const auto& d : due) {
    BuiltReport r = co_await build_status_report(app, d.folder, d.server_id);
    running.push_back(r.running);
    reports.push_back(std::move(r.report));
  }
  auto reply = co_await shared_http_client().send(
      account_request(app, "POST", "/api/servers", **token, batch_report_body(std::move(reports))));
  // This failure and the two below return without rescheduling, so the servers stay due and the
  // next pass tries again.
  if (!reply) {
    set_relay_status(app, false, couldnt_reach(account_host(app) + " to report status", reply.error()));
    co_return;
  }
  if (!reply->success()) {
    set_relay_status(app, false, "Website rejected the batch status update: " + http_status_text(reply->status));
    co_return;
  }
  auto batch = read_batch_response(reply->body);
  if (!batch) {
    set_relay_status(app, false, "Couldn't parse the website's batch response.");
    co_return;
  }
  std::map<std::string, BatchResultItem> results;
  for (auto& item : batch->results) results.insert_or_assign(item.server_id, std::move(item));
  for (size_t i = 0; i < due.size(); ++i) {
    const Due& d = due[i];
    auto it = results.find(d.server_id);
    if (it == results.end()) {
      set_relay_status(app, false, "No result came back for " + d.folder + " in the batch response.");
      continue;
    }
    BatchResultItem item = std::move(it->second);
    // A result is used up by the first server it matches, so two folders with the same id do not
    // both run its commands.
    results.erase(it);
    if (!item.ok) {
      set_relay_status(app, false,
                       "Website rejected the status update for " + d.folder + ": " + item.error.value_or(""));
      continue;
    }
    set_relay_status(app, true, "Synced " + d.folder + ".");
    co_await run_commands(app, d.folder, **token, item.commands);
    // Comes after the commands, so the interval counts from their end. running[i] is the state
    // from when the report was built.
    schedule_next_report(app, d.folder, !item.commands.empty(), running[i]);
  }
}

// Reports without asking whether the folder is due and leaves its schedule alone. With no token,
// the relay switched off or no server id, it returns without setting a status.
Task<void> report_farlink_status_now(App& app, std::string folder) {
  SecretResult token = co_await read_device_token(app);
  if (!token || !*token) co_return;
  const bool enabled =
      co_await app.runtime().run_blocking([folder] { return load_server_config(folder).farlink_enabled; });
  if (!enabled) co_return;
  auto id = co_await app.runtime().run_blocking([&app, folder] { return get_server_id(app, folder); });
  if (!id) co_return;
  BuiltReport r = co_await build_status_report(app, folder, *id);
  auto reply = co_await shared_http_client().send(
      account_request(app, "POST", "/api/servers", **token, single_report_body(std::move(r.report))));
  if (!reply) {
    set_relay_status(app, false, couldnt_reach(account_host(app) + " to report " + folder, reply.error()));
    co_return;
  }
  if (!reply->success()) {
    set_relay_status(app, false,
                     "Website rejected the status update for " + folder + ": " + http_status_text(reply->status) + " " +
                         reply->body);
    co_return;
  }
  // A reply that does not read is no proof that the website took the report.
  auto accepted = read_report_status_response(reply->body);
  if (!accepted) {
    set_relay_status(app, false, "Couldn't parse the website's response to the status update for " + folder + ".");
    co_return;
  }
  set_relay_status(app, true, "Synced " + folder + ".");
  co_await run_commands(app, folder, **token, accepted->commands);
}

Task<void> migrate_farlink_default_off(App& app) { co_await ensure_migrated(app); }

Result<bool> take_farlink_migration_notice(App& app) {
  SettingsStore& store = settings_store(app);
  // Held across the check and the clearing, so two callers are not both told true. If the clearing
  // fails, the caller gets the error instead of true.
  auto lock = store.lock();
  if (!flag(store.get(kMigrationNotice))) return false;
  if (Status s = store.update([](json::Value& all) { all[kMigrationNotice] = false; }); !s)
    return std::move(s).take_error();
  return true;
}

}  // namespace kw
