#include "server_process/status.h"

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "docker_manager/docker_manager.h"
#include "lib/app.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "platform/process.h"
#include "server_process/server_events.h"
#include "server_process/server_state.h"
#include "settings/server_config.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// When the pid file was last written, as Unix seconds; none when there is no such regular file.
std::optional<double> pid_file_written(const ServerRoot& root) {
  struct stat st {};
  if (root.stat_at(kPidFileName, st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
}

// The pid file's text as it stands (none when it can't be read as a regular file).
std::optional<std::string> pid_file_text(const ServerRoot& root) {
  ReadOutcome r = root.read(kPidFileName);
  if (!r.text) return std::nullopt;
  return std::move(*r.text);
}

// Deletes the pid file while it still holds `text`: a record another start wrote since stays.
void remove_pid_file_holding(const ServerRoot& root, const std::string& text) {
  if (pid_file_text(root) == text) (void)root.remove_file(kPidFileName);
}

std::optional<ServerProcess> as_server_process(uint32_t pid) {
  ProcessInfo p;
  if (!read_process(pid, p)) return std::nullopt;
  return ServerProcess{pid, p.start_ticks};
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

void write_pid_file(const std::string& folder, uint32_t pid, const ServerLaunch& launch) {
  auto root = ServerRoot::open(folder);
  if (!root) return;
  ServerRecord record = started_record(start_mark(launch), pid);
  record.since.reset();
  (void)root->write(kPidFileName, server_record_text(record));
}

Result<ServerRecord> mark_pid_file_starting(const ServerRoot& root, const ServerLaunch& launch) {
  ServerRecord mark = start_mark(launch);
  if (Status w = root.write(kPidFileName, server_record_text(mark)); !w) return std::move(w).take_error();
  return mark;
}

void record_started_process(const ServerRoot& root, const ServerRecord& mark, uint32_t pid) {
  (void)root.write(kPidFileName, server_record_text(started_record(mark, pid)));
}

void mark_pid_file_stopping(const std::string& folder, uint32_t pid) {
  auto root = ServerRoot::open(folder);
  if (!root) return;
  const std::optional<std::string> text = pid_file_text(*root);
  std::optional<ServerRecord> record = text ? parse_server_record(*text) : std::nullopt;
  if (!record || record->pid != pid || record->bare() || record->stopping) return;
  record->stopping = boot_ticks_now();
  // Only while it still holds what was read: a record another start wrote since stays as it is.
  if (pid_file_text(*root) == text) (void)root->write(kPidFileName, server_record_text(*record));
}

void remove_pid_file(const std::string& folder) {
  if (auto root = ServerRoot::open(folder)) (void)root->remove_file(kPidFileName);
}

void remove_pid_file_of(const ServerRoot& root, std::optional<uint32_t> pid) {
  const std::optional<std::string> text = pid_file_text(root);
  if (!text) return;
  const std::optional<ServerRecord> record = parse_server_record(*text);
  if (!record) return;
  if (record->pid == pid) remove_pid_file_holding(root, *text);
}

void remove_pid_file_of(const std::string& folder, std::optional<uint32_t> pid) {
  if (auto root = ServerRoot::open(folder)) remove_pid_file_of(*root, pid);
}

std::optional<uint32_t> read_pid_file(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  const std::optional<std::string> text = pid_file_text(*root);
  if (!text) return std::nullopt;
  const std::optional<ServerRecord> record = parse_server_record(*text);
  return record ? record->pid : std::nullopt;
}

PidFileFinding find_recorded_server(const ServerRoot& root) {
  PidFileFinding found;
  const std::optional<std::string> text = pid_file_text(root);
  if (!text) return found;
  const std::optional<ServerRecord> record = parse_server_record(*text);
  if (!record) return found;
  if (!record->pid) {
    if (mark_run_alive(*record)) {
      // A start under way: its program writes the record in a moment (or takes the mark back). Its
      // process is not looked for: were that program killed first, the next look finds the mark's
      // program gone and looks for it then, once.
      found.start_under_way = true;
      found.this_run = mark_is_this_run(*record);
      found.starter = record->run->first;
      return found;
    }
    // Its program was ended between the mark and the record (a kill, a crash): the process its
    // start made, when it made one, is the server, and is recorded in the mark's place, so that
    // this run knows it and can stop it. A mark without a run (an earlier version's) has expired.
    const std::optional<uint32_t> made = record->bare() ? std::nullopt : find_marked_process(*record, root);
    std::optional<ServerProcess> process = made ? as_server_process(*made) : std::nullopt;
    if (process) {
      ServerRecord now = *record;
      now.pid = process->pid;
      now.started = process->start_ticks;
      now.run.reset();
      if (pid_file_text(root) == text) (void)root.write(kPidFileName, server_record_text(now));
      found.server = process;
    } else {
      remove_pid_file_holding(root, *text);
    }
    return found;
  }
  if (is_recorded_process(*record->pid, *record, root, pid_file_written(root))) {
    found.server = as_server_process(*record->pid);
    found.stopping = record->stopping.has_value();
    if (found.server && (!record->started || found.server->start_ticks == *record->started)) return found;
    found.server.reset();
    found.stopping = false;
  }
  remove_pid_file_holding(root, *text);
  return found;
}

std::optional<ServerProcess> recorded_server_process(const std::string& folder) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::nullopt;
  return find_recorded_server(*root).server;
}

bool still_runs(const ServerProcess& process) {
  ProcessInfo p;
  if (!read_process(process.pid, p) || p.start_ticks != process.start_ticks) return false;
  // A zombie has ended; a process whose first thread has ended while others still run (a JVM on
  // its way out, holding its port) shows as one too, with more threads than that one.
  ReadOutcome status = read_whole_file("/proc/" + std::to_string(process.pid) + "/status", 1 << 16);
  if (!status.text) return false;
  const bool zombie = status.text->find("\nState:\tZ") != std::string::npos;
  const size_t threads = status.text->find("\nThreads:\t");
  return !zombie || (threads != std::string::npos && std::atoi(status.text->c_str() + threads + 10) > 1);
}

bool kill_recorded_server(const std::string& folder, const ServerProcess& process) {
  auto root = ServerRoot::open(folder);
  if (!root) return false;
  return signal_checked(process.pid, SIGKILL, [&] {
    const std::optional<std::string> text = pid_file_text(*root);
    const std::optional<ServerRecord> record = text ? parse_server_record(*text) : std::nullopt;
    return record && record->pid == process.pid && still_runs(process) &&
           is_recorded_process(process.pid, *record, *root, pid_file_written(*root));
  });
}

std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table) {
  const std::optional<ServerProcess> process = recorded_server_process(folder);
  if (!process) return std::nullopt;
  table.refresh(process->pid);
  return process->pid;
}

Result<bool> is_server_running(ServerState& state, const std::string& folder) {
  if (load_server_config(folder).docker_enabled) return is_container_running(folder);
  std::optional<std::pair<uint32_t, std::optional<ExitCode>>> ended;
  {
    auto running = state.running.lock();
    if (running.poisoned()) return err(std::string(kPoisonedLock));
    auto it = running->find(folder);
    if (it != running->end()) {
      auto exited = it->second.child->try_wait();
      if (exited.ok() && !exited->has_value()) return true;
      // Ended (or the question failed, which counts the same).
      ended.emplace(it->second.child->pid(), exited.ok() ? *exited : std::nullopt);
      running->erase(it);
    }
  }
  // Forgotten with its pid file, while the file still names it (another program may have started
  // the server anew since).
  if (ended) forget_ended_child(state, folder, ended->first, ended->second);
  if (state.system.lock().poisoned()) return err(std::string(kPoisonedLock));
  // The pid file is read and its process checked with no lock held: the check of a mark whose
  // program has gone reads the process table once, and nothing else waits for it.
  const std::optional<ServerProcess> process = recorded_server_process(folder);
  note_taken_back(state, folder, process);
  if (!process) return false;
  auto system = state.system.lock();
  if (system.poisoned()) return err(std::string(kPoisonedLock));
  system->refresh(process->pid);
  return true;
}

void note_taken_back(ServerState& state, const std::string& folder, const std::optional<ServerProcess>& process) {
  if (process) {
    // Taken back: this run stops it at its end, as one it started.
    auto ours = state.started_or_taken_back.lock();
    if (!ours.poisoned()) ours->insert(folder);
  }
  auto taken = state.taken_back.lock();
  if (taken.poisoned()) return;
  if (process) {
    (*taken)[folder] = *process;
  } else if (auto it = taken->find(folder); it != taken->end()) {
    log_server_event(folder, "has ended (process " + std::to_string(it->second.pid) + ")");
    taken->erase(it);
  }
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
