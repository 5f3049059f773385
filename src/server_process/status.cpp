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

// When the pid file was last written, as Unix seconds; none when there is no such regular file.
std::optional<double> pid_file_written(const ServerRoot& root) {
  struct stat st {};
  if (root.stat_at(kPidFileName, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// Whether the process was started before the pid file was written, as the recorded server was: a
// process that took over its id later (after the server ended) started after the file.
bool started_before_pid_file(const ServerRoot& root, const ProcessInfo& p) {
  const std::optional<double> written = pid_file_written(root);
  return written && process_start_unix(p) <= *written + kStartTimeSlackSeconds;
}

// Whether the process works in the folder `folder`, as a server started by us does: another
// server's process (its pid copied into this folder's pid file) works in its own. Compared as
// folders, by device and inode: a server started through another name of the folder (a bind
// mount) shows that name as its working folder.
bool works_in_folder(const FolderIdentity& folder, uint32_t pid) {
  return folder_identity("/proc/" + std::to_string(pid) + "/cwd") == folder;
}

FolderIdentity identity_of(const ServerRoot& root) {
  return FolderIdentity{static_cast<uint64_t>(root.identity().st_dev), static_cast<uint64_t>(root.identity().st_ino)};
}

// The pid file's text as it stands (none when it can't be read as a regular file).
std::optional<std::string> pid_file_text(const ServerRoot& root) {
  ReadOutcome r = root.read(kPidFileName);
  if (!r.text) return std::nullopt;
  return std::move(*r.text);
}

std::optional<uint32_t> parse_pid(std::string_view text) {
  // trim_unicode leaves text that is not UTF-8 untrimmed inside; such text never parses below.
  return parse_u32_decimal(trim_unicode(text));
}

}  // namespace

bool is_java_process(std::string_view name) {
  std::string lower(name);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return lower.find("java") != std::string::npos;
}

void write_pid_file(const ServerRoot& root, uint32_t pid) { (void)root.write(kPidFileName, std::to_string(pid)); }

void write_pid_file(const std::string& folder, uint32_t pid) {
  if (auto root = ServerRoot::open(folder)) write_pid_file(*root, pid);
}

Status mark_pid_file_starting(const ServerRoot& root) { return root.write(kPidFileName, kPidFileStarting); }

void remove_pid_file(const std::string& folder) {
  if (auto root = ServerRoot::open(folder)) (void)root->remove_file(kPidFileName);
}

void remove_pid_file_of(const ServerRoot& root, std::optional<uint32_t> pid) {
  const std::optional<std::string> text = pid_file_text(root);
  if (!text) return;
  const bool starting = trim_unicode(*text) == kPidFileStarting;
  if (pid ? parse_pid(*text) == pid : starting) (void)root.remove_file(kPidFileName);
}

void remove_pid_file_of(const std::string& folder, std::optional<uint32_t> pid) {
  if (auto root = ServerRoot::open(folder)) remove_pid_file_of(*root, pid);
}

std::optional<uint32_t> read_pid_file(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  const std::optional<std::string> text = pid_file_text(*root);
  if (!text) return std::nullopt;
  return parse_pid(*text);
}

std::optional<uint32_t> find_java_working_in(const FolderIdentity& folder, std::optional<double> started_since) {
  // A table of its own: a full refresh of the shared one would cut short the intervals its CPU
  // figures are measured over.
  ProcessTable table;
  table.refresh_all();
  for (const auto& [pid, p] : table.processes()) {
    if (!is_java_process(p.name)) continue;
    if (started_since && process_start_unix(p) + kStartTimeSlackSeconds < *started_since) continue;
    if (works_in_folder(folder, pid)) return pid;
  }
  return std::nullopt;
}

std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  const std::optional<std::string> text = pid_file_text(*root);
  if (!text) return std::nullopt;
  if (trim_unicode(*text) == kPidFileStarting) {
    // A start was creating its process when it was ended (a kill, a crash): the process, when it
    // was made, is the Java that works in the folder and started after the mark. Recorded as the
    // server, so that this run knows it and can stop it; without one the mark goes.
    const std::optional<double> marked = pid_file_written(*root);
    const std::optional<uint32_t> found = marked ? find_java_working_in(identity_of(*root), marked) : std::nullopt;
    if (found) write_pid_file(*root, *found);
    else remove_pid_file_of(*root, std::nullopt);
    return found;
  }
  const std::optional<uint32_t> pid = parse_pid(*text);
  if (!pid) return std::nullopt;
  table.refresh(*pid);
  const ProcessInfo* p = table.find(*pid);
  if (p && is_java_process(p->name) && started_before_pid_file(*root, *p) && works_in_folder(identity_of(*root), *pid))
    return pid;
  remove_pid_file_of(*root, *pid);
  return std::nullopt;
}

std::optional<uint32_t> server_process_in_folder(const std::string& folder, ProcessTable& table) {
  if (auto pid = running_pid_from_pid_file(folder, table)) return pid;
  const std::optional<FolderIdentity> identity = folder_identity(folder);
  if (!identity) return std::nullopt;
  return find_java_working_in(*identity, std::nullopt);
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
      // Ended (or the question failed, which counts the same): forget it and its pid file, while
      // the file still names it (another program may have started the server anew since).
      const uint32_t pid = it->second.child->pid();
      running->erase(it);
      remove_pid_file_of(folder, pid);
    }
  }
  bool found = false;
  {
    auto system = state.system.lock();
    if (system.poisoned()) return err(std::string(kPoisonedLock));
    found = running_pid_from_pid_file(folder, *system).has_value();
  }
  // Taken back: this run stops it at its end, as one it started.
  if (found) {
    auto ours = state.started_or_taken_back.lock();
    if (!ours.poisoned()) ours->insert(folder);
  }
  return found;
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
