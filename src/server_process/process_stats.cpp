#include "server_process/process_stats.h"

#include <unistd.h>

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <set>

#include "lib/files.h"
#include "lib/text.h"
#include "platform/process.h"
#include "server_process/server_state.h"
#include "server_process/status.h"

namespace kw {

namespace fs = std::filesystem;

KW_RECORD_DEF(SystemSpecs, "SystemSpecs", KW_REQUIRED(cpu_name), KW_REQUIRED(ram_gb), KW_OPTIONAL(ram_type));

namespace {

Error poisoned() { return err(std::string(kPoisonedLock)); }

float logical_processors() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<float>(n) : 1.0f;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The "model name" of the first processor block of /proc/cpuinfo.
std::string cpu_name_from(const fs::path& cpuinfo) {
  ReadOutcome r = read_whole_file(cpuinfo);
  if (r.text) {
    for (std::string_view line : lines_of(*r.text)) {
      if (trim_unicode(line).empty()) break;  // the end of the first processor's block
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      if (trim_unicode(line.substr(0, colon)) != "model name") continue;
      const std::string_view name = trim_unicode(line.substr(colon + 1));
      if (!name.empty()) return std::string(name);
      break;
    }
  }
  return "Unknown CPU";
}

uint64_t ram_gb_from(const fs::path& meminfo) { return (mem_total_kib(meminfo) * 1024) >> 30; }

// The SMBIOS memory-type codes that name a DDR generation.
std::optional<std::string> ram_type_from_code(unsigned code) {
  switch (code) {
    case 24: return "DDR3";
    case 26: return "DDR4";
    case 34:
    case 35: return "DDR5";
    default: return std::nullopt;
  }
}

// The raw SMBIOS memory-device structures (type 17): the first installed module's type.
std::optional<std::optional<std::string>> ram_type_from_dmi(const fs::path& entries) {
  std::vector<std::pair<unsigned, fs::path>> devices;
  std::error_code ec;
  for (fs::directory_iterator it(entries, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with("17-")) continue;
    unsigned n = 0;
    bool digits = name.size() > 3;
    for (char c : name.substr(3)) {
      if (c < '0' || c > '9') digits = false;
      else n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (digits) devices.emplace_back(n, it->path() / "raw");
  }
  std::sort(devices.begin(), devices.end());
  bool readable = false;
  for (const auto& [n, raw] : devices) {
    ReadOutcome r = read_whole_file(raw);
    if (!r.text) continue;
    readable = true;
    const std::string& b = *r.text;
    if (b.size() < 0x13 || static_cast<unsigned char>(b[1]) < 0x13) continue;
    const unsigned size = static_cast<unsigned char>(b[0x0C]) | (static_cast<unsigned char>(b[0x0D]) << 8);
    if (size == 0) continue;  // an empty slot
    return ram_type_from_code(static_cast<unsigned char>(b[0x12]));
  }
  if (readable) return std::optional<std::string>();
  return std::nullopt;  // nothing readable: ask elsewhere
}

// udev's record of the same table (MEMORY_DEVICE_<n>_TYPE, _PRESENT=0 for an empty slot).
std::optional<std::string> ram_type_from_udev(const fs::path& file) {
  ReadOutcome r = read_whole_file(file);
  if (!r.text) return std::nullopt;
  std::map<unsigned, std::pair<std::string, bool>> devices;  // n → type, present
  for (std::string_view line : lines_of(*r.text)) {
    if (!line.starts_with("E:MEMORY_DEVICE_")) continue;
    line.remove_prefix(16);
    unsigned n = 0;
    size_t i = 0;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) n = n * 10 + static_cast<unsigned>(line[i] - '0');
    if (i == 0 || i >= line.size() || line[i] != '_') continue;
    const std::string_view rest = line.substr(i + 1);
    auto& d = devices.try_emplace(n, std::string(), true).first->second;
    if (rest.starts_with("TYPE=")) d.first = std::string(rest.substr(5));
    else if (rest == "PRESENT=0") d.second = false;
  }
  for (const auto& [n, d] : devices) {
    if (!d.second || d.first.empty()) continue;
    if (d.first == "DDR3") return "DDR3";
    if (d.first == "DDR4") return "DDR4";
    if (d.first == "DDR5" || d.first == "LPDDR5") return "DDR5";
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

SystemSpecs read_system_specs(const SystemInfoSources& sources) {
  SystemSpecs specs;
  specs.cpu_name = cpu_name_from(sources.cpuinfo);
  specs.ram_gb = ram_gb_from(sources.meminfo);
  if (auto from_dmi = ram_type_from_dmi(sources.dmi_entries)) specs.ram_type = *from_dmi;
  else specs.ram_type = ram_type_from_udev(sources.udev_dmi);
  return specs;
}

SystemSpecs get_system_specs() { return read_system_specs(SystemInfoSources{}); }

uint64_t mem_total_kib(const fs::path& meminfo) {
  ReadOutcome r = read_whole_file(meminfo);
  if (!r.text) return 0;
  for (std::string_view line : lines_of(*r.text)) {
    if (!line.starts_with("MemTotal:")) continue;
    uint64_t kib = 0;
    for (char c : trim_unicode(line.substr(9))) {
      if (c < '0' || c > '9') break;
      kib = kib * 10 + static_cast<uint64_t>(c - '0');
    }
    return kib;
  }
  return 0;
}

uint64_t get_total_system_memory_mb() { return mem_total_kib(SystemInfoSources{}.meminfo) >> 10; }

std::string get_platform() { return "linux"; }

namespace {

// The root process of a server: the child this program started, else the live java process of the
// pid file (`from_pid_file` then set); none when it runs neither way.
Result<std::optional<uint32_t>> server_root_pid(ServerState& state, const std::string& folder, bool& from_pid_file) {
  from_pid_file = false;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return poisoned();
    if (auto it = running->find(folder); it != running->end() && it->second.child)
      return std::optional<uint32_t>(it->second.child->pid());
  }
  if (state.system.lock().poisoned()) return poisoned();
  from_pid_file = true;
  // Found with no lock held; then its first sample taken in the table.
  const std::optional<ServerProcess> process = recorded_server_process(folder);
  if (!process) return std::optional<uint32_t>();
  auto system = state.system.lock();
  if (system.poisoned()) return poisoned();
  system->refresh(process->pid);
  return std::optional<uint32_t>(process->pid);
}

// The process measured for a server started as `root`: find_java_descendant_pid, with only the
// processes on the way read into the table (the root and the children of each step), so that its
// cost does not grow with the machine's processes. Where the kernel keeps no lists of children, the
// whole table is read instead.
uint32_t java_descendant_of(ProcessTable& table, uint32_t root) {
  if (!child_pids(root)) {
    table.refresh_all();
    return find_java_descendant_pid(table, root);
  }
  table.refresh(root);
  std::set<uint32_t> visited{root};
  uint32_t at = root;
  for (;;) {
    const std::vector<uint32_t> children = child_pids(at).value_or(std::vector<uint32_t>());
    table.refresh(children);
    std::optional<uint32_t> next;
    for (uint32_t child : children) {
      const ProcessInfo* p = table.find(child);
      if (p && is_java_process(p->name)) {
        next = child;
        break;
      }
    }
    if (!next || !visited.insert(*next).second) return at;
    at = *next;
  }
}

}  // namespace

Task<Result<ServerStats>> get_server_stats(ServerState& state, std::string folder) {
  bool from_pid_file = false;
  auto found = server_root_pid(state, folder, from_pid_file);
  if (!found) co_return std::move(found).take_error();
  const std::optional<uint32_t> root = *found;
  if (!root) co_return err("Server is not running");
  if (from_pid_file) {
    // The first reading of a process found this way gets an interval to measure.
    bool first = false;
    {
      auto primed = state.primed_pids.lock();
      if (primed.poisoned()) co_return poisoned();
      first = primed->insert(*root).second;
    }
    if (first) {
      asio::steady_timer timer(co_await asio::this_coro::executor, state.timings.stats_prime_pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }

  auto system = state.system.lock();
  if (system.poisoned()) co_return poisoned();
  std::optional<uint32_t> measured;
  {
    auto pids = state.stats_pids.lock();
    if (pids.poisoned()) co_return poisoned();
    if (auto it = pids->find(folder); it != pids->end()) measured = it->second;
  }
  if (!measured || !system->refresh(*measured)) {
    measured = java_descendant_of(*system, *root);
    auto pids = state.stats_pids.lock();
    if (pids.poisoned()) co_return poisoned();
    (*pids)[folder] = *measured;
  }
  const ProcessInfo* p = system->find(*measured);
  if (!p) co_return err("Server process not found");
  ServerStats stats;
  stats.cpu_percent = p->cpu_usage / logical_processors();
  stats.memory_mb = p->memory_bytes >> 20;
  co_return stats;
}

Result<std::optional<std::uint64_t>> get_server_started_at(ServerState& state, const std::string& folder) {
  bool from_pid_file = false;
  auto found = server_root_pid(state, folder, from_pid_file);
  if (!found) return std::move(found).take_error();
  const std::optional<uint32_t> root = *found;
  // Read aside from the table, whose CPU samples belong to the statistics.
  ProcessInfo process;
  if (!root || !read_process(*root, process)) return std::optional<std::uint64_t>();
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(process_start_unix(process) * 1000.0));
}

}  // namespace kw
