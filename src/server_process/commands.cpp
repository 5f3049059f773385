/*
 * Ties the functions that start, stop, watch and read a server to the command names they are
 * called by, all in one registration pass over the given registry.
 */
#include "server_process/commands.h"

#include "binding/invoke.h"
#include "server_process/console.h"
#include "server_process/port_clash.h"
#include "server_process/process_stats.h"
#include "server_process/restart.h"
#include "server_process/server_log.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "server_process/stop.h"

namespace kw {

void register_server_process_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is a template argument, so renaming it breaks the build here; the string beside
  // it is unchecked text that callers must match.
  bind_command<&start_server>(b, "start_server");
  bind_command<&stop_server>(b, "stop_server");
  bind_command<&restart_server>(b, "restart_server");
  bind_command<&send_server_command>(b, "send_server_command");
  bind_command<&get_server_stats>(b, "get_server_stats");
  bind_command<&get_server_started_at>(b, "get_server_started_at");
  bind_command<&is_server_running>(b, "is_server_running");
  bind_command<&is_restarting>(b, "is_restarting");
  bind_command<&get_server_run_state>(b, "get_server_run_state");
  // Not a plain query: it erases the folder's stop marks, so asking twice after one stop gives
  // false the second time.
  bind_command<&consume_remote_stop>(b, "consume_remote_stop");
  // Answers an empty list, not an error, for a folder with no captured lines or a poisoned lock.
  bind_command<&get_console_capture>(b, "get_console_capture");
  bind_command<&read_server_log>(b, "read_server_log");
  bind_command<&get_system_specs>(b, "get_system_specs");
  bind_command<&get_total_system_memory_mb>(b, "get_total_system_memory_mb");
  bind_command<&get_platform>(b, "get_platform");
  bind_command<&find_port_clash>(b, "find_port_clash");
}

}  // namespace kw
