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
#include "platform/shutdown.h"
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

// The stops; answers the folders whose stop was delivered. A server that may go on running after the
// program has gone is said in the log, with its folder and the reason: nothing else will tell the
// user why its port is still taken.
Task<std::vector<std::string>> stop_each_running_server(App& app, const ServerStopHooks& hooks) {
  std::vector<std::string> stopped;
  for (const auto& folder : folders_to_stop(app, hooks)) {
    auto running = hooks.is_running(app, folder);
    if (!running) {
      log_line("Could not tell whether the server in " + folder + " runs, left as it is on exit: " + running.error());
      continue;
    }
    if (!*running) continue;
    std::optional<std::string> failure;
    try {
      Status st = co_await hooks.stop(app, folder);
      if (!st.ok()) failure = st.error();
    } catch (...) {
      failure = exception_text(std::current_exception());
    }
    if (failure) log_line("Could not stop the server in " + folder + " on exit: " + *failure);
    else stopped.push_back(folder);
  }
  co_return stopped;
}

}  // namespace

Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks) {
  (void)co_await stop_each_running_server(app, hooks);
}

// A stop is delivered long before the server has saved its world and ended: the program waits for
// that, so that it never leaves a server behind that still writes, and the next start finds its
// port free.
Task<void> stop_all_running_servers_and_wait(App& app, const ServerStopHooks& hooks) {
  std::vector<std::string> waiting = co_await stop_each_running_server(app, hooks);
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!waiting.empty()) {
    std::erase_if(waiting, [&](const std::string& folder) {
      auto running = hooks.is_running(app, folder);
      return !running || !*running;
    });
    if (waiting.empty()) break;
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

Task<void> stop_servers_then_exit(App& app) {
  co_await exit_after(
      app, [&app, hooks = default_server_stop_hooks()]() { return stop_all_running_servers_and_wait(app, hooks); },
      kServerStopLimit);
}

Task<void> shutdown_on_ctrl_c(App& app) {
  co_await shutdown_on_signal(
      app, [&app, hooks = default_server_stop_hooks()]() { return stop_all_running_servers_and_wait(app, hooks); },
      kServerStopLimit);
}

}  // namespace kw
