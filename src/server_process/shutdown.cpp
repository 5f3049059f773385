#include "server_process/shutdown.h"

#include "lib/app.h"
#include "platform/shutdown.h"
#include "server_process/console.h"
#include "server_process/status.h"
#include "server_process/stop.h"
#include "settings/known_servers.h"

namespace kw {

ServerStopHooks default_server_stop_hooks() {
  ServerStopHooks h;
  h.known_servers = [](App& app) { return get_known_servers(app); };
  h.is_running = [](App& app, const std::string& folder) { return is_server_running(app.state(), folder); };
  // A stop the core starts itself is marked like a remote stop, so the page does not report it
  // as a crash; the mark goes again when the stop could not be delivered.
  h.stop = [](App& app, std::string folder) -> Task<Status> {
    mark_remote_stop(app.state(), folder);
    Status st = co_await stop_server(app, app.state(), folder);
    if (!st.ok()) (void)consume_remote_stop(app.state(), folder);
    co_return st;
  };
  return h;
}

Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks) {
  auto known = hooks.known_servers(app);
  if (!known) co_return;
  for (const auto& folder : *known) {
    auto running = hooks.is_running(app, folder);
    if (!running || !*running) continue;
    try {
      (void)co_await hooks.stop(app, folder);
    } catch (...) {
    }
  }
}

Task<void> shutdown_on_ctrl_c(App& app) {
  co_await shutdown_on_signal(
      app, [&app, hooks = default_server_stop_hooks()]() { return stop_all_running_servers(app, hooks); },
      std::chrono::seconds(8));
}

}  // namespace kw
