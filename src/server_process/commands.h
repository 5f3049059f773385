#pragma once
// The page's commands of server process supervision.
#include <cstdint>
#include <string>

namespace kw {
class CommandRegistry;

// Binds the sixteen commands: start_server, stop_server, restart_server, send_server_command,
// get_server_stats, is_server_running, is_restarting, consume_remote_stop, get_console_capture,
// read_server_log, get_system_specs, get_total_system_memory_mb, get_platform, get_docker_enabled,
// set_docker_enabled, is_docker_available.
void register_server_process_commands(CommandRegistry& registry);

// The system the program is built for.
std::string get_platform();
// Total physical memory in whole MiB, measured anew on every call.
uint64_t get_total_system_memory_mb();

}  // namespace kw
