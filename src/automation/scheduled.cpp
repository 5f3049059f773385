/*
 * Keeps a server's scheduled console commands and runs the pass that sends them and lifts expired
 * bans. The pass works from a snapshot of each running server's configuration. After a line has
 * been sent, a separate load-change-save under the folder's lock records the run or drops the ban.
 * A failed send therefore changes nothing on disk, and the entry comes up again at the next pass.
 */
#include "automation/scheduled.h"

#include <algorithm>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "server_process/server_log.h"
#include "server_process/status.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/template_fields.h"

namespace kw {

std::vector<ScheduledCommand> get_scheduled_commands(std::string folder) {
  return load_server_config(folder).scheduled_commands;
}

Result<ScheduledCommand> add_scheduled_command(std::string folder, std::string command, uint64_t interval_hours) {
  // The line as given, as the binder judges it: white space around it is trimmed, a break is not.
  if (auto p = console_line_problem(command)) return err(*p);
  // A view into `command`, which must stay unchanged until the text is copied below. "  say hi  "
  // is stored as "say hi".
  const std::string_view trimmed = trim_unicode(command);
  if (trimmed.empty()) return err("Command can't be empty.");
  ScheduledCommand c;
  c.id = next_record_id();
  c.command = std::string(trimmed);
  // Zero is stored as one hour, because scheduled_command_due takes an interval of 0 as due at
  // every pass.
  c.interval_hours = interval_hours == 0 ? 1 : interval_hours;
  c.enabled = true;
  if (auto p = scheduled_command_problem(c)) return err(*p);
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig cfg = load_server_config(folder);
  // Checked under the lock on the fresh list, so adds running at the same time can't pass the
  // limit together.
  if (cfg.scheduled_commands.size() >= kMaxScheduledCommands)
    return err("A server can have at most " + std::to_string(kMaxScheduledCommands) + " scheduled commands.");
  cfg.scheduled_commands.push_back(c);
  if (Status s = save_server_config(folder, cfg); !s) return err(s.error());
  return c;
}

namespace {
// The pointer goes into `c`'s vector and is valid only until that list changes or `c` ends.
ScheduledCommand* find_command(ServerConfig& c, const std::string& id) {
  for (auto& s : c.scheduled_commands)
    if (s.id == id) return &s;
  return nullptr;
}
}  // namespace

Status set_scheduled_command_enabled(std::string folder, std::string id, bool enabled) {
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  ScheduledCommand* sc = find_command(c, id);
  if (!sc) return err("No scheduled command with that id.");
  // The last run stays as it was, so a command switched on again after its interval has passed is
  // due at the next pass.
  sc->enabled = enabled;
  return save_server_config(folder, c);
}

Status remove_scheduled_command(std::string folder, std::string id) {
  return update_server_config(folder, [&](ServerConfig& c) {
    std::erase_if(c.scheduled_commands, [&](const ScheduledCommand& s) { return s.id == id; });
  });
}

// Called when the command has already been sent, so a failure can't undo anything. The old last
// run then stays in the file, and the command is due again at the next pass.
void record_scheduled_command_run(const std::string& folder, const std::string& id, uint64_t when_unix) {
  auto lock = lock_server_folder(folder);
  if (!lock) {
    log_line("kettleway: the run of a scheduled command of " + folder + " is not recorded: " + lock.error());
    return;
  }
  ServerConfig c = load_server_config(folder);
  ScheduledCommand* sc = find_command(c, id);
  // The command may have been removed since the pass took its snapshot.
  if (!sc) return;
  sc->last_run_unix = when_unix;
  (void)save_server_config(folder, c);
}

// Compares whole hours, rounded down. With an interval of 2 and a last run at 1000, 8199 gives
// 7199 / 3600 = 1, not due; 8200 gives 7200 / 3600 = 2, due. A command that has never run is due
// at once.
bool scheduled_command_due(const ScheduledCommand& c, uint64_t now) {
  if (!c.enabled) return false;
  if (!c.last_run_unix) return true;
  // The subtraction is unsigned: with a last run after `now`, as when the clock was set back, it
  // would wrap to a huge value and make the command due.
  const uint64_t elapsed = now > *c.last_run_unix ? now - *c.last_run_unix : 0;
  // interval_hours * 3600 without overflow
  return c.interval_hours == 0 || elapsed / 3600 >= c.interval_hours;
}

namespace {

// Removes one ban (the first equal to it) under the folder's lock.
void drop_temp_ban(const std::string& folder, const TempBan& ban) {
  auto lock = lock_server_folder(folder);
  if (!lock) return;  // the next pass drops it
  ServerConfig c = load_server_config(folder);
  // Searched by equality and not by position, since the list may have changed between the pass's
  // snapshot and this load.
  auto it = std::find(c.temp_bans.begin(), c.temp_bans.end(), ban);
  if (it == c.temp_bans.end()) return;
  c.temp_bans.erase(it);
  (void)save_server_config(folder, c);
}

}  // namespace

Task<void> temp_ban_and_schedule_pass(App& app, uint64_t now) {
  auto known = co_await known_servers_async(app);
  if (!known) co_return;
  for (const std::string& folder : *known) {
    // Both loops below walk this copy across their waits; dropping a ban or recording a run
    // changes the file and not the lists being walked.
    const ServerConfig config = co_await app.runtime().run_blocking([folder] { return load_server_config(folder); });
    auto running = co_await is_server_running_async(app, app.state(), folder);
    // A status check that fails counts as not running, so the server is left for a later pass.
    if (!running || !*running) continue;
    for (const TempBan& ban : config.temp_bans) {
      // A ban that ends exactly at `now` is already lifted.
      if (ban.unban_at_unix > now) continue;
      // A name stored before names were checked, or by hand, would pardon another player.
      if (auto p = player_name_problem(ban.player, max_player_name_length(config.game_type))) {
        log_line("kettleway: temporary ban of " + folder + " not lifted: " + *p);
        continue;
      }
      auto sent = co_await send_server_command(app, app.state(), folder, "pardon " + ban.player);
      if (!sent) continue;  // still banned; tried again at the next pass
      co_await app.runtime().run_blocking([folder, ban] { drop_temp_ban(folder, ban); });
    }
    for (const ScheduledCommand& c : config.scheduled_commands) {
      if (!scheduled_command_due(c, now)) continue;
      // A file written before console lines were checked, or edited by hand, may hold one that
      // would reach the console as several commands.
      if (auto p = console_line_problem(c.command)) {
        log_line("kettleway: scheduled command " + c.id + " of " + folder + " not sent: " + *p);
        continue;
      }
      auto sent = co_await send_server_command(app, app.state(), folder, c.command);
      if (!sent) continue;
      const std::string id = c.id;
      // Records the pass's own time, not the moment of sending. With passes 900 s apart, an hourly
      // command sent 5 s into a pass would otherwise show 3595 s four passes later, 3595 / 3600 =
      // 0, and wait for a fifth.
      co_await app.runtime().run_blocking([folder, id, now] { record_scheduled_command_run(folder, id, now); });
    }
  }
}

// Reads the clock once, so every server in the pass is judged at the same moment.
Task<void> temp_ban_and_schedule_loop(App& app) { co_await temp_ban_and_schedule_pass(app, unix_now()); }

}  // namespace kw
