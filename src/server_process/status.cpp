#include "server_process/status.h"

#include <sys/stat.h>

#include <filesystem>

#include "docker_manager/docker_manager.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "platform/process.h"
#include "server_process/server_state.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// The clock granularity of process start times (whole seconds of boot time, 1/100 s ticks) and of
// nothing else: a process that started this much after the pid file was written is still taken
// for the one that wrote it.
constexpr double kStartTimeSlackSeconds = 2.0;

// Whether the process was started before the pid file was written, as the recorded server was: a
// process that took over its id later (after the server ended) started after the file.
bool started_before_pid_file(const std::string& folder, const ProcessInfo& p) {
  auto root = ServerRoot::open(folder);
  struct stat st {};
  if (!root || root->stat_at(kPidFileName, st) != 0 || !S_ISREG(st.st_mode)) return false;
  const double written = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return process_start_unix(p) <= written + kStartTimeSlackSeconds;
}

// Whether the process works in the server's folder, as a server started by us does: another
// server's process (its pid copied into this folder's pid file) works in its own. Compared as
// folders, by device and inode: a server started through another name of the folder (a bind
// mount) shows that name as its working folder.
bool works_in_folder(const std::string& folder, uint32_t pid) {
  const std::optional<FolderIdentity> cwd = folder_identity("/proc/" + std::to_string(pid) + "/cwd");
  return cwd && cwd == folder_identity(folder);
}

}  // namespace

bool is_java_process(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower.find("java") != std::string::npos;
}

void write_pid_file(const std::string& folder, uint32_t pid) {
  if (auto root = ServerRoot::open(folder)) (void)root->write(kPidFileName, std::to_string(pid));
}

void remove_pid_file(const std::string& folder) {
  if (auto root = ServerRoot::open(folder)) (void)root->remove_file(kPidFileName);
}

std::optional<uint32_t> read_pid_file(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  ReadOutcome r = root->read(kPidFileName);
  if (!r.text) return std::nullopt;
  std::string_view s = *r.text;
  // trim_unicode leaves text that is not UTF-8 untrimmed inside; such text never parses below.
  return parse_u32_decimal(trim_unicode(s));
}

std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table) {
  auto pid = read_pid_file(folder);
  if (!pid) return std::nullopt;
  table.refresh(*pid);
  const ProcessInfo* p = table.find(*pid);
  if (p && is_java_process(p->name) && started_before_pid_file(folder, *p) && works_in_folder(folder, *pid)) return pid;
  remove_pid_file(folder);
  return std::nullopt;
}

Result<bool> is_server_running(ServerState& state, const std::string& folder) {
  if (load_server_config(folder).docker_enabled) return is_container_running(folder);
  {
    auto running = state.running.lock();
    if (running.poisoned()) return err(std::string(kPoisonedLock));
    auto it = running->find(folder);
    if (it != running->end()) {
      auto exited = it->second.child->try_wait();
      if (exited.ok() && !exited->has_value()) return true;
      // Ended (or the question failed, which counts the same): forget it and its pid file.
      running->erase(it);
      remove_pid_file(folder);
    }
  }
  auto system = state.system.lock();
  if (system.poisoned()) return err(std::string(kPoisonedLock));
  return running_pid_from_pid_file(folder, *system).has_value();
}

Task<Result<bool>> is_server_running_async(App& app, ServerState& state, std::string folder) {
  struct Answer {
    bool running = false;
    std::optional<std::string> error;
  };
  auto check = [&state, folder] {
    Answer a;
    auto r = is_server_running(state, folder);
    if (r) a.running = *r;
    else a.error = r.error();
    return a;
  };
  Answer a = co_await app.runtime().run_blocking(std::move(check));
  if (a.error) co_return err(std::move(*a.error));
  co_return a.running;
}

uint32_t find_java_descendant_pid(const ProcessTable& table, uint32_t pid) {
  return follow_descendants(table.processes(), pid, [](const ProcessInfo& p) { return is_java_process(p.name); });
}

}  // namespace kw
