#pragma once
// Measurements for the page and the background loops: CPU and memory of a running server's Java
// process (from /proc, through the process table in ServerState), and what the PC is (processor
// name, memory size and type).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/json.h"
#include "records/replies.h"  // ServerStats

namespace kw {

class ServerState;

// The reply of get_system_specs: {cpu_name, ram_gb, ram_type (null when unknown)}.
struct SystemSpecs {
  std::string cpu_name;
  std::uint64_t ram_gb = 0;
  std::optional<std::string> ram_type;
  bool operator==(const SystemSpecs&) const = default;
};
KW_RECORD_DECL(SystemSpecs);

// Command body of "get_server_stats" (async; bind as it is): CPU percent of the whole machine and
// resident memory in MiB of the server's measured process (its deepest java descendant, remembered
// per folder). The first measurement of a process found only through the pid file waits 300 ms.
// Errors: "Server is not running", "Server process not found",
// "poisoned lock: another task failed inside".
Task<Result<ServerStats>> get_server_stats(ServerState& state, std::string folder);

// Command body of "get_server_started_at" (sync; bind as it is): when the server's process began,
// in Unix milliseconds (to the system's clock tick, on a boot time known to the second): the child
// this program started, else the live java process of the pid file, so that a server that ran
// before the program was started again keeps its own start. None when neither runs.
// Error: "poisoned lock: another task failed inside".
Result<std::optional<std::uint64_t>> get_server_started_at(ServerState& state, const std::string& folder);

// Command body of "get_system_specs" (sync; bind as it is): the first processor's model name from
// /proc/cpuinfo ("Unknown CPU" when none), MemTotal in whole GiB, and the memory type ("DDR3",
// "DDR4", "DDR5") where the system lets an ordinary user read it (the SMBIOS memory-device table,
// or udev's record of it), else null. Never fails.
SystemSpecs get_system_specs();

// Command body of "get_total_system_memory_mb": total physical memory in whole MiB, measured anew on
// every call (0 when it cannot be read).
uint64_t get_total_system_memory_mb();
// Command body of "get_platform": the system the program is built for.
std::string get_platform();

// MemTotal of a meminfo file in KiB (0 when the file or the line cannot be read).
uint64_t mem_total_kib(const std::filesystem::path& meminfo);

// Where get_system_specs reads from (tests point these at fixture files).
struct SystemInfoSources {
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path dmi_entries = "/sys/firmware/dmi/entries";  // readable by root only
  std::filesystem::path udev_dmi = "/run/udev/data/+dmi:id";        // udev's record of the DMI tables
};
SystemSpecs read_system_specs(const SystemInfoSources& sources);

}  // namespace kw
