#include "monitoring/commands.h"

#include "binding/invoke.h"
#include "crash_report/crash_report.h"
#include "log_diagnostics/diagnostics.h"
#include "luckperms/luckperms.h"
#include "metrics_history/metrics_history.h"
#include "player_history/player_history.h"
#include "player_lists/player_lists.h"
#include "rcon/rcon.h"
#include "server_ping/ping.h"

namespace kw {

void register_monitoring_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&get_rcon_status>(r, "get_rcon_status");
  bind_command<&regenerate_rcon_password>(r, "regenerate_rcon_password");
  bind_command<&retry_keyring>(r, "retry_keyring");
  bind_command<&get_server_ping>(r, "get_server_ping");
  bind_command<&scan_server_logs>(r, "scan_server_logs");
  bind_command<&report_crash>(r, "report_crash");
  bind_command<&get_metrics_history>(r, "get_metrics_history");
  bind_command<&get_player_history>(r, "get_player_history");
  bind_command<&record_player_session>(r, "record_player_session");
  bind_command<&read_whitelist>(r, "read_whitelist");
  bind_command<&read_ops>(r, "read_ops");
  bind_command<&read_banned_players>(r, "read_banned_players");
  bind_command<&get_luckperms_info>(r, "get_luckperms_info");
}

}  // namespace kw
