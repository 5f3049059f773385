#include "server_process/shutdown.h"

#include <algorithm>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/app.h"
#include "lib/folder_lock.h"
#include "lib/log.h"
#include "lib/server_root.h"
#include "platform/shutdown.h"
#include "server_process/server_events.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "server_process/stop.h"
#include "settings/known_servers.h"

namespace kw {

ServerStopHooks default_server_stop_hooks() {
  ServerStopHooks h;
  h.known_servers = [](App& app) { return get_known_servers(app); };
  h.is_running = [](App& app, const std::string& folder) { return is_server_running(app.state(), folder); };
  // A stop the core starts itself is marked, so the page does not report it as a crash.
  h.stop = stop_server_marked;
  h.servers_of_this_run = [](App& app) {
    std::vector<std::string> out;
    auto ours = app.state().started_or_taken_back.lock();
    if (!ours.poisoned()) out.assign(ours->begin(), ours->end());
    return out;
  };
  // Blocking file work, as is_running: the end runs them one folder at a time.
  h.stopping = [](App& app, const std::string& folder) {
    ServerState& state = app.state();
    std::optional<uint32_t> child;
    {
      auto running = state.running.lock();
      if (running.poisoned()) return false;
      if (auto it = running->find(folder); it != running->end()) child = it->second.child->pid();
    }
    if (child) return stop_delivered(state, folder, *child);
    auto root = ServerRoot::open(folder);
    return root && find_recorded_server(*root).stopping;
  };
  h.server_pid = [](App& app, const std::string& folder) -> std::optional<uint32_t> {
    {
      auto running = app.state().running.lock();
      if (running.poisoned()) return std::nullopt;
      if (auto it = running->find(folder); it != running->end()) return it->second.child->pid();
    }
    auto taken = app.state().taken_back.lock();
    if (taken.poisoned()) return std::nullopt;
    if (auto it = taken->find(folder); it != taken->end()) return it->second.pid;
    return std::nullopt;
  };
  return h;
}

namespace {

// The folders to stop at the end: the known ones in list order, then the others of this run (the
// known list is not all: a server may have been started in a folder never listed, or be listed no
// more). A folder the list holds under another name (a link, a trailing "/") comes once.
std::vector<std::string> folders_to_stop(App& app, const ServerStopHooks& hooks) {
  std::vector<std::string> folders;
  auto known = hooks.known_servers(app);
  if (known) folders = std::move(*known);
  else log_line("Could not read the known servers to stop them on exit: " + known.error());
  if (!hooks.servers_of_this_run) return folders;
  std::set<FolderIdentity> seen;
  for (const std::string& f : folders)
    if (auto id = folder_identity(f)) seen.insert(*id);
  for (std::string& f : hooks.servers_of_this_run(app)) {
    if (std::find(folders.begin(), folders.end(), f) != folders.end()) continue;
    if (auto id = folder_identity(f); id && !seen.insert(*id).second) continue;
    folders.push_back(std::move(f));
  }
  return folders;
}

// The stops; adds to `stopped` each folder whose stop was delivered, or whose server was stopping
// already (a second stop would find it no longer listening, and end it by force while it saves). A
// server that may go on running after the program has gone is said in the log, with its folder and
// the reason: nothing else will tell the user why its port is still taken.
Task<void> stop_each_running_server(App& app, const ServerStopHooks& hooks, ServersStillStopping& stopped) {
  auto delivered = [&stopped](const std::string& folder) {
    std::lock_guard lock(stopped.mu);
    stopped.folders.push_back(folder);
  };
  for (const auto& folder : folders_to_stop(app, hooks)) {
    auto running = hooks.is_running(app, folder);
    if (!running) {
      log_line("Could not tell whether the server in " + folder + " runs, left as it is on exit: " + running.error());
      continue;
    }
    if (!*running) continue;
    if (hooks.stopping && hooks.stopping(app, folder)) {
      delivered(folder);
      continue;
    }
    std::optional<std::string> failure;
    try {
      Status st = co_await hooks.stop(app, folder);
      if (!st.ok()) failure = st.error();
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
    if (failure) log_line("Could not stop the server in " + folder + " on exit: " + *failure);
    else delivered(folder);
  }
}

std::string process_words(App& app, const ServerStopHooks& hooks, const std::string& folder) {
  const std::optional<uint32_t> pid = hooks.server_pid ? hooks.server_pid(app, folder) : std::nullopt;
  return pid ? " (process " + std::to_string(*pid) + ")" : std::string();
}

}  // namespace

Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks) {
  ServersStillStopping stopped;
  co_await stop_each_running_server(app, hooks, stopped);
}

// A stop is delivered long before the server has saved its world and ended: the program waits for
// that, so that it never leaves a server behind that still writes, and the next start finds its
// port free.
Task<void> stop_all_running_servers_and_wait(App& app, const ServerStopHooks& hooks,
                                             std::shared_ptr<ServersStillStopping> left) {
  if (!left) left = std::make_shared<ServersStillStopping>();
  co_await stop_each_running_server(app, hooks, *left);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  std::set<std::string> told;
  for (;;) {
    std::vector<std::string> waiting;
    {
      std::lock_guard lock(left->mu);
      waiting = left->folders;
    }
    std::set<std::string> ended;
    for (const std::string& folder : waiting) {
      auto running = hooks.is_running(app, folder);
      if (!running || !*running) ended.insert(folder);
      else if (told.insert(folder).second)
        log_server_event(folder, "is still saving its world" + process_words(app, hooks, folder) +
                                     "; waiting for it to stop before exiting");
    }
    {
      std::lock_guard lock(left->mu);
      std::erase_if(left->folders, [&](const std::string& f) { return ended.contains(f); });
      if (left->folders.empty()) break;
    }
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void log_servers_left_stopping(App& app, const ServerStopHooks& hooks, ServersStillStopping& left) {
  std::vector<std::string> folders;
  {
    std::lock_guard lock(left.mu);
    folders = left.folders;
  }
  for (const std::string& folder : folders)
    log_server_event(folder, "is still saving its world" + process_words(app, hooks, folder) +
                                 " and goes on without Kettleway; its record stays until it has ended, and the "
                                 "next start of Kettleway knows it as still stopping");
}

namespace {

// The end of the program, with the servers it stops and waits for, and its last lines when it gives up.
Task<void> end_with_servers(App& app, bool on_signal) {
  const ServerStopHooks hooks = default_server_stop_hooks();
  auto left = std::make_shared<ServersStillStopping>();
  auto work = [&app, hooks, left]() { return stop_all_running_servers_and_wait(app, hooks, left); };
  auto last_lines = [&app, hooks, left] { log_servers_left_stopping(app, hooks, *left); };
  if (on_signal) co_await shutdown_on_signal(app, std::move(work), kServerStopLimit, std::move(last_lines));
  else co_await exit_after(app, std::move(work), kServerStopLimit, std::move(last_lines));
}

}  // namespace

Task<void> stop_servers_then_exit(App& app) { co_await end_with_servers(app, false); }

Task<void> shutdown_on_ctrl_c(App& app) { co_await end_with_servers(app, true); }

}  // namespace kw
