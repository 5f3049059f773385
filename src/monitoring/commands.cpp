/*
 * Binds the monitoring commands to functions from the included modules, through one binder over
 * the caller's registry. The work of each command stays in its own module, so this is only the
 * table that joins names to functions.
 */
#include "monitoring/commands.h"

#include "binding/invoke.h"
#include "crash_report/crash_report.h"
#include "log_diagnostics/diagnostics.h"
#include "luckperms/luckperms.h"
#include "metrics_history/metrics_history.h"
#include "player_history/player_history.h"
#include "player_history/seen_players.h"
#include "player_lists/player_lists.h"
#include "player_lists/temp_bans.h"
#include "rcon/rcon.h"
#include "server_ping/ping.h"

namespace kw {

void register_monitoring_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // A new command needs its module's header included above and a line here. The text is what the
  // command is registered under, and here it repeats the function's name; a mismatch between the
  // two would not stop the build.
  bind_command<&get_rcon_status>(b, "get_rcon_status");
  bind_command<&regenerate_rcon_password>(b, "regenerate_rcon_password");
  bind_command<&retry_keyring>(b, "retry_keyring");
  bind_command<&get_server_ping>(b, "get_server_ping");
  bind_command<&scan_server_logs>(b, "scan_server_logs");
  bind_command<&report_crash>(b, "report_crash");
  bind_command<&get_metrics_history>(b, "get_metrics_history");
  bind_command<&get_player_history>(b, "get_player_history");
  bind_command<&record_player_session>(b, "record_player_session");
  bind_command<&read_whitelist>(b, "read_whitelist");
  bind_command<&read_ops>(b, "read_ops");
  bind_command<&read_banned_players>(b, "read_banned_players");
  bind_command<&get_luckperms_info>(b, "get_luckperms_info");
  bind_command<&record_player_seen>(b, "record_player_seen");
  bind_command<&has_player_joined_before>(b, "has_player_joined_before");
  bind_command<&get_temp_bans>(b, "get_temp_bans");
  bind_command<&add_temp_ban>(b, "add_temp_ban");
}

}  // namespace kw
