#include "server_process/stop.h"

#include <unistd.h>

#include <mutex>

#include "docker_manager/docker_manager.h"
#include "lib/app.h"
#include "rcon/rcon.h"
#include "server_process/console.h"
#include "server_process/server_events.h"
#include "server_process/server_log.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "settings/server_config.h"

namespace kw {

namespace {

Task<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

// What the standard-input way found in `running`.
struct PipeTaken {
  bool poisoned = false;
  bool entry = false;  // the folder has an entry
  uint32_t pid = 0;    // of its child
  Fd pipe;             // taken out of the entry
};

PipeTaken take_stdin_pipe(ServerState& state, const std::string& folder) {
  PipeTaken t;
  auto running = state.running.lock();
  if (running.poisoned()) {
    t.poisoned = true;
    return t;
  }
  auto it = running->find(folder);
  if (it == running->end()) return t;
  t.entry = true;
  t.pid = it->second.child->pid();
  if (it->second.stdin_pipe) t.pipe = std::move(it->second.stdin_pipe);
  return t;
}

// A stop delivered to `stopped` (the child kept under `entry`, when it is one): the server is
// saving its world now. Its record stays until the process has ended (the watcher, a status check
// or the next run removes it then), so that a program ended or killed meanwhile leaves it known,
// and says that it is stopping.
Task<void> note_stopping(App& app, ServerState& state, std::string folder, std::optional<std::string> entry,
                         std::optional<uint32_t> stopped) {
  if (!stopped) co_return;
  if (entry) note_stop_delivered(state, *entry, *stopped);
  log_server_event(folder, "was asked to stop (process " + std::to_string(*stopped) + ")");
  auto mark = [folder, pid = *stopped] { mark_pid_file_stopping(folder, pid); };
  co_await app.runtime().run_blocking(std::move(mark));
}

}  // namespace

Task<Status> stop_server(App& app, ServerState& state, std::string folder, KeyringPrompt prompt) {
  // File work runs on the blocking pool, never on the runtime's workers. The folder's identity finds
  // a server this program started under another name of the folder.
  auto look = [folder] { return std::pair(folder_identity(folder), load_server_config(folder).game_type); };
  const auto [identity, game] = co_await app.runtime().run_blocking(std::move(look));
  const std::string word(stop_word_of(game));

  bool was_running;
  std::string entry = folder;  // the name the child is kept under
  uint32_t pid = 0;            // the child asked to stop, when there is one
  {
    auto running = state.running.lock();
    if (running.poisoned()) co_return err(std::string(kPoisonedLock));
    auto it = find_running_entry(*running, folder, identity);
    was_running = it != running->end();
    if (was_running) {
      entry = it->first;
      pid = it->second.child->pid();
    }
  }
  // Without a child of ours, the server is the process the pid file names (one an earlier run or
  // another program started): the pid file is its record, and goes only with it.
  std::optional<uint32_t> recorded;
  if (!was_running) {
    auto named = [&state, folder]() -> std::optional<uint32_t> {
      if (state.system.lock().poisoned()) return std::nullopt;
      const std::optional<ServerProcess> process = recorded_server_process(folder);
      return process ? std::optional<uint32_t>(process->pid) : std::nullopt;
    };
    recorded = co_await app.runtime().run_blocking(std::move(named));
  }
  // 1. The stop word over RCON.
  if (auto params = co_await load_rcon_params(app, folder, prompt); params) {
    RconTimeouts timeouts;
    if (state.timings.rcon_timeout) timeouts.connect = timeouts.login = timeouts.read = *state.timings.rcon_timeout;
    auto attempt = co_await run_rcon_command_attempt(params->port, params->password, word, timeouts);
    // A server that quits at once can close the connection before it answers the rest of the
    // exchange: it took the stop word, and is not to be sent it again or ended by force.
    if (attempt.reply || attempt.closed_after_command) {
      co_await note_stopping(app, state, folder, was_running ? std::optional<std::string>(entry) : std::nullopt,
                             was_running ? std::optional<uint32_t>(pid) : recorded);
      if (was_running) app.runtime().spawn(watch_stopped_server(app, entry, pid));
      co_return ok();
    }
  }

  // 2. The stop word on the child's standard input. Another stop may be writing to it this very
  // moment (the pipe is out of the entry then): wait for it to come back rather than going on to
  // the forced ways below.
  PipeTaken taken = take_stdin_pipe(state, entry);
  const auto give_up_at = std::chrono::steady_clock::now() + state.timings.stop_pipe_wait;
  while (!taken.poisoned && taken.entry && !taken.pipe && std::chrono::steady_clock::now() < give_up_at) {
    co_await sleep_for(std::chrono::milliseconds(10));
    taken = take_stdin_pipe(state, entry);
  }
  if (taken.poisoned) co_return err(std::string(kPoisonedLock));
  if (taken.pipe) {
    const Status written = write_all(taken.pipe.get(), word + "\n");
    {
      auto running = state.running.lock();
      if (running.poisoned()) co_return err(std::string(kPoisonedLock));  // the pipe closes with `taken`
      auto it = running->find(entry);
      if (it != running->end()) it->second.stdin_pipe = std::move(taken.pipe);
    }
    if (!written) co_return err("Failed to send stop command: " + written.error());
    co_await note_stopping(app, state, folder, entry, taken.pid);
    app.runtime().spawn(watch_stopped_server(app, entry, taken.pid));
    co_return ok();
  }

  // 3. The container; 4. the process the pid file records, ended by force (only while it is the very
  // process launched there, checked again just before the signal). A process that could not be
  // ended keeps its pid file: it still runs.
  auto last_ways = [&state, folder]() -> Status {
    if (load_server_config(folder).docker_enabled) return docker_stop_container(folder);
    if (state.system.lock().poisoned()) return err(std::string(kPoisonedLock));
    const std::optional<ServerProcess> process = recorded_server_process(folder);
    if (!process) return err("Server is not running");
    if (!kill_recorded_server(folder, *process)) return err("Found the server process but couldn't stop it");
    log_server_event(folder, "was ended by force (process " + std::to_string(process->pid) + ")");
    // Its record goes once it has ended, which a killed process does in a moment; one that
    // lingers (a disk that does not answer) is left to the next status check.
    for (int look = 0; look < 100 && still_runs(*process); ++look) ::usleep(20'000);
    if (!still_runs(*process)) {
      remove_pid_file_of(folder, process->pid);
      note_taken_back(state, folder, std::nullopt);
    }
    return ok();
  };
  co_return co_await app.runtime().run_blocking(std::move(last_ways));
}

namespace {

std::mutex stop_watcher_hook_mu;
StopWatcherHook the_stop_watcher_hook;

StopWatcherHook stop_watcher_hook() {
  std::lock_guard lock(stop_watcher_hook_mu);
  return the_stop_watcher_hook;
}

Task<void> follow_stopped_child(App& app, const std::string& folder, uint32_t pid, const StopWatcherHook& hook) {
  ServerState& state = app.state();
  const SupervisionTimings timings = state.timings;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (unsigned check = 0; check < timings.watcher_checks; ++check) {
    timer.expires_after(timings.watcher_interval);
    co_await timer.async_wait(asio::use_awaitable);
    if (hook) hook(false);
    std::optional<ExitCode> code;
    {
      auto running = state.running.lock();
      if (running.poisoned()) co_return;
      auto it = running->find(folder);
      // Someone else saw it end (and the folder may have been started anew since).
      if (it == running->end() || it->second.child->pid() != pid) co_return;
      auto exited = it->second.child->try_wait();
      if (!exited.ok() || !exited->has_value()) continue;
      code = **exited;
      running->erase(it);
    }
    auto forget = [&state, folder, pid, code] { forget_ended_child(state, folder, pid, code); };
    co_await app.runtime().run_blocking(std::move(forget));
    co_return;
  }
  // Still running: ended by force. The entry stays until the next status check sees the exit.
  auto running = state.running.lock();
  if (running.poisoned()) co_return;
  auto it = running->find(folder);
  if (it != running->end() && it->second.child->pid() == pid && it->second.child->kill().ok())
    log_server_event(folder, "did not stop in time and was ended by force (process " + std::to_string(pid) + ")");
}

}  // namespace

void set_stop_watcher_hook_for_tests(StopWatcherHook hook) {
  std::lock_guard lock(stop_watcher_hook_mu);
  the_stop_watcher_hook = std::move(hook);
}

Task<void> watch_stopped_server(App& app, std::string folder, uint32_t pid) {
  const StopWatcherHook hook = stop_watcher_hook();
  co_await follow_stopped_child(app, folder, pid, hook);
  if (hook) hook(true);
}

Task<Status> stop_server_marked(App& app, std::string folder) {
  const uint64_t mark = mark_stop(app, folder);
  Status s = co_await stop_server(app, app.state(), folder);
  if (!s) take_back_stop_mark(app.state(), folder, mark);
  co_return s;
}

}  // namespace kw
