#include "server_process/commands.h"

#include <fstream>
#include <sstream>

#include "lib/invoke.h"

namespace kw {

std::string get_platform() { return "linux"; }

uint64_t get_total_system_memory_mb() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  uint64_t kib = 0;
  std::string unit;
  while (in >> key >> kib >> unit) {
    if (key == "MemTotal:") return kib >> 10;
  }
  return 0;
}

void register_server_process_commands(CommandRegistry& r) {
  bind_command<&get_platform>(r, "get_platform");
  bind_command<&get_total_system_memory_mb>(r, "get_total_system_memory_mb");
}

}  // namespace kw
