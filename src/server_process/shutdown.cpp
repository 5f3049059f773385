#include "server_process/shutdown.h"

#include <optional>
#include <string>

#include "lib/app.h"
#include "lib/log.h"
#include "platform/shutdown.h"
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
  return h;
}

// A server that may go on running after the program has gone is said in the log, with its folder
// and the reason: nothing else will tell the user why its port is still taken.
Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks) {
  auto known = hooks.known_servers(app);
  if (!known) {
    log_line("Could not read the known servers to stop them on exit: " + known.error());
    co_return;
  }
  for (const auto& folder : *known) {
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
  }
}

Task<void> shutdown_on_ctrl_c(App& app) {
  co_await shutdown_on_signal(
      app, [&app, hooks = default_server_stop_hooks()]() { return stop_all_running_servers(app, hooks); },
      std::chrono::seconds(8));
}

}  // namespace kw
