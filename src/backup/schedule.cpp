/*
 * Keeps the backup settings in each server's configuration and runs one pass over the known
 * servers. The pass first tidies interrupted restores on all of them, then makes the backups that
 * are due, so no archive here is taken before its server's tidy was tried. Configuration reads and
 * writes go through run_blocking.
 */
#include "backup/schedule.h"

#include "backup/backup.h"
#include "backup/restore.h"
#include "lib/app.h"
#include "server_process/restart.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"

namespace kw {

BackupSettings get_backup_settings(const std::string& folder) {
  const ServerConfig c = load_server_config(folder);
  return {c.backup_enabled, c.backup_interval_hours, c.last_backup_unix, c.max_backups};
}

Status set_backup_settings(const std::string& folder, bool enabled, uint64_t interval_hours,
                           std::optional<uint32_t> max_backups) {
  return update_server_config(folder, [&](ServerConfig& c) {
    c.backup_enabled = enabled;
    c.backup_interval_hours = interval_hours == 0 ? 1 : interval_hours;
    c.max_backups = max_backups && *max_backups > 0 ? max_backups : std::nullopt;
  });
}

bool scheduled_backup_due(std::optional<uint64_t> last_backup_unix, uint64_t interval_hours, uint64_t now) {
  // The same schedule rule as scheduled restarts.
  return scheduled_restart_due(last_backup_unix, interval_hours, now);
}

Task<void> backup_loop(App& app) {
  auto known = co_await known_servers_async(app);
  if (!known) co_return;
  for (const std::string& folder : *known) {
    auto tidy = [&app, folder] {
      auto running = server_is_running(app, folder);
      // A failed check counts as running: the tidy moves world folders, so it needs a server known
      // to be stopped.
      if (!running || *running) return;
      // The guard lives until the tidy returns; if the archives are busy, this pass skips the
      // folder.
      if (auto guard = try_lock_archives(folder)) recover_interrupted_restore(app, folder);
    };
    co_await app.runtime().run_blocking(std::move(tidy));
  }
  for (const std::string& folder : *known) {
    auto load = [folder] { return load_server_config(folder); };
    const ServerConfig config = co_await app.runtime().run_blocking(std::move(load));
    if (!config.backup_enabled) continue;
    // Taken before the backup, so its duration doesn't shift the schedule: begun at 10:00 and done
    // at 10:20, an hourly backup is due again at 11:00.
    const uint64_t now = unix_now();
    if (!scheduled_backup_due(config.last_backup_unix, config.backup_interval_hours, now)) continue;
    auto made = co_await perform_scheduled_backup(app, folder);
    if (!made) continue;  // still due at the next tick
    auto record = [folder, now] {
      (void)update_server_config(folder, [now](ServerConfig& c) { c.last_backup_unix = now; });
    };
    co_await app.runtime().run_blocking(std::move(record));
  }
}

}  // namespace kw
