#pragma once
// Stopping every running server when the program is interrupted (Ctrl-C, SIGTERM, SIGHUP): at most
// 8 s in all, then exit with code 0. The signal wait itself is the desktop layer's (platform/shutdown.h).
#include <functional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// What stopping the servers needs of the settings store and of process supervision.
struct ServerStopHooks {
  std::function<Result<std::vector<std::string>>(App&)> known_servers;  // get_known_servers
  std::function<Result<bool>(App&, const std::string&)> is_running;     // is_server_running
  std::function<Task<Status>(App&, std::string)> stop;                  // stop_server
};

// The hooks of this build.
ServerStopHooks default_server_stop_hooks();

// Stops, one after another in list order, every known server that runs; never fails. A server it
// cannot stop, or cannot tell to be running, is logged with its folder and the reason.
Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks);

// stop_all_running_servers, then waits until every server it asked to stop has ended (its running
// check answers false or fails), so that the program does not end before its servers. Unbounded:
// the caller races it against its limit.
Task<void> stop_all_running_servers_and_wait(App& app, const ServerStopHooks& hooks);

// The program's background task: waits for the exit signals (platform/shutdown.h), stops the
// running servers and waits for them to end (at most 8 s in all) and requests exit code 0.
Task<void> shutdown_on_ctrl_c(App& app);

}  // namespace kw
