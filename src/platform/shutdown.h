#pragma once
// Ctrl-C (and SIGTERM): stop the running known servers, at most 8 s in all, then exit with code 0.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// What stopping the servers needs of the settings store and of process supervision.
struct ServerStopHooks {
  std::function<Result<std::vector<std::string>>(App&)> known_servers;     // get_known_servers
  std::function<Result<bool>(App&, const std::string&)> is_running;         // is_server_running
  std::function<Task<Status>(App&, std::string)> stop;                     // stop_server
};

// The hooks of this build: each is filled in as the module that owns it exists.
ServerStopHooks default_server_stop_hooks();

// Stops, one after another in list order, every known server that runs; never fails.
Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks);

// Waits for SIGINT or SIGTERM, then stops the servers (racing `limit`) and requests exit code 0.
// A wait that cannot be set up is no interrupt: the task then ends quietly.
Task<void> shutdown_on_ctrl_c(App& app);
Task<void> shutdown_on_signal(App& app, ServerStopHooks hooks, std::chrono::steady_clock::duration limit);

}  // namespace kw
