#pragma once
#include <cstdint>
#include <string>

namespace kw {
class CommandRegistry;

void register_server_process_commands(CommandRegistry& registry);

// The system the program is built for.
std::string get_platform();
// Total physical memory in whole MiB, measured anew on every call.
uint64_t get_total_system_memory_mb();

}  // namespace kw
