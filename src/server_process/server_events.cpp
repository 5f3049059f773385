/*
 * Logs what servers do and tells a requested stop from an unexpected end. A delivered stop is
 * noted in the state's `stopping` map, folder to pid, under that map's lock. When the child ends,
 * its pid is matched against the note, which picks the wording of the log line and is then erased.
 * A poisoned lock counts as no stop noted.
 */
#include "server_process/server_events.h"

#include "lib/failure_words.h"
#include "lib/log.h"
#include "server_process/server_state.h"
#include "server_process/status.h"

namespace kw {

void log_server_event(std::string_view folder, std::string_view what) {
  log_line("Server " + server_display_name(folder) + " (" + std::string(folder) + ") " + std::string(what));
}

bool is_ready_line(std::string_view line) {
  if (line.find("Server startup complete") != std::string_view::npos) return true;
  const size_t done = line.find("Done (");
  if (done == std::string_view::npos) return false;
  // Each search begins at the previous match, so order matters: "Done (5.1s)! For help" passes,
  // "For help" ahead of "Done (" does not.
  const size_t close = line.find(")!", done);
  return close != std::string_view::npos && line.find("For help", close) != std::string_view::npos;
}

void note_stop_delivered(ServerState& state, const std::string& folder, uint32_t pid) {
  auto stopping = state.stopping.lock();
  if (!stopping.poisoned()) (*stopping)[folder] = pid;
}

bool stop_delivered(ServerState& state, const std::string& folder, uint32_t pid) {
  auto stopping = state.stopping.lock();
  if (stopping.poisoned()) return false;
  auto it = stopping->find(folder);
  // The pid must match too: a note for process 100 says nothing about process 200 started later in
  // the same folder.
  return it != stopping->end() && it->second == pid;
}

void forget_ended_child(ServerState& state, const std::string& folder, uint32_t pid, std::optional<ExitCode> code) {
  bool asked = false;
  {
    auto stopping = state.stopping.lock();
    if (!stopping.poisoned()) {
      auto it = stopping->find(folder);
      asked = it != stopping->end() && it->second == pid;
      // A note that names another pid stays, since it belongs to a different process of this
      // folder.
      if (asked) stopping->erase(it);
    }
  }
  // Said before the record goes: whoever sees the record gone finds the end in the log.
  const std::string process = "process " + std::to_string(pid);
  if (asked) log_server_event(folder, "has stopped (" + process + ")");
  else if (code)
    log_server_event(folder, "stopped unexpectedly (" + process + ", exit code " + std::to_string(*code) + ")");
  else log_server_event(folder, "stopped unexpectedly (" + process + ")");
  remove_pid_file_of(folder, pid);
}

}  // namespace kw
