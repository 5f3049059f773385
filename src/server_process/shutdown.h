#pragma once
// Stopping every running server when the program ends (Ctrl-C, SIGTERM, SIGHUP, the window closed):
// at most 8 s in all, then exit with code 0. The signal wait itself is the desktop layer's
// (platform/shutdown.h).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  // The servers this run started or took back (ServerState::started_or_taken_back); none when unset.
  std::function<std::vector<std::string>(App&)> servers_of_this_run;
  // Whether a stop was already delivered to the folder's server, which still runs: it is saving its
  // world, and is waited for without a second stop. Unset: none is.
  std::function<bool(App&, const std::string&)> stopping;
  // The process of the folder's server, for the log; unset or none: not known.
  std::function<std::optional<uint32_t>(App&, const std::string&)> server_pid;
};

// The servers the end still waits for, as the waiting goes: what its last lines name when the limit
// cuts it off.
struct ServersStillStopping {
  std::mutex mu;
  std::vector<std::string> folders;
};

// The hooks of this build.
ServerStopHooks default_server_stop_hooks();

// Stops, one after another, every known server that runs (in list order), then every other server
// this run started or took back that still runs (a folder the known list never held or no longer
// holds; one that is another name of a folder already seen is skipped); never fails. A server it
// cannot stop, or cannot tell to be running, is logged with its folder and the reason.
Task<void> stop_all_running_servers(App& app, const ServerStopHooks& hooks);

// stop_all_running_servers, then waits until every server it asked to stop (or found stopping
// already) has ended (its running check answers false or fails), so that the program does not end
// before its servers; each server still saving when the wait begins is logged. Unbounded: the
// caller races it against its limit. `left`, when given, holds the folders still waited for.
Task<void> stop_all_running_servers_and_wait(App& app, const ServerStopHooks& hooks,
                                             std::shared_ptr<ServersStillStopping> left = nullptr);

// The program's last lines when its end gave up on the servers of `left`: each by name, folder and
// process, still saving its world, and that the next run knows it (its record stays until it has
// ended).
void log_servers_left_stopping(App& app, const ServerStopHooks& hooks, ServersStillStopping& left);

// How long the program's end gives its servers to stop and end.
inline constexpr std::chrono::seconds kServerStopLimit{8};

// The program's end: stops the running servers and waits for them to end (at most
// kServerStopLimit in all), then requests exit code 0. The window's close ends the program this way.
Task<void> stop_servers_then_exit(App& app);

// The program's background task: waits for the exit signals (platform/shutdown.h), then ends the
// program as stop_servers_then_exit does.
Task<void> shutdown_on_ctrl_c(App& app);

}  // namespace kw
