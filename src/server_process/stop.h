#pragma once
// Stopping a server: the stop word ("stop", "quit" for Rust) over RCON, else on the child's standard
// input, else the container's stop, else a forced kill of the process named by the pid file. Returns
// once the stop has been delivered, without waiting for the process to end. A stop is not an end: the
// server's record (its pid file) stays, marked as stopping, until its process has ended (the
// watcher, a status check or the next run removes it then), so that a server still saving its world
// when the program ends or is killed is known to the next run. The stop word went over
// RCON also when the server took it and closed the connection before answering. A stop that reached a
// child starts a watcher that kills it when it still runs after SupervisionTimings::watcher_checks
// checks (30 s by default).
#include <cstdint>
#include <functional>
#include <string>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;
class ServerState;

// Command "stop_server" (async). Errors: "Server is not running", "Found the server process but
// couldn't stop it", "Failed to send stop command: {}", kPoisonedLock, and in container mode the
// container stop's texts.
Task<Status> stop_server(App& app, ServerState& state, std::string folder,
                         KeyringPrompt prompt = KeyringPrompt::Allowed);
// stop_server for a stop the core starts itself (the automation loop, the stops on exit): marked
// (mark_stop) before it goes, so the page does not report it as a crash; the mark is taken back when
// the stop fails.
Task<Status> stop_server_marked(App& app, std::string folder);

// The watcher of the child `pid` that was asked to stop (spawned by stop_server). It follows that
// child only: once the folder's entry holds another child (a new start after someone else saw this
// one end), it ends, so a new run is never taken for the one that was stopped.
Task<void> watch_stopped_server(App& app, std::string folder, uint32_t pid);

// For tests: a function every stop watcher calls on the runtime's worker, with false before each of
// its checks (it may hold the watcher there) and with true once the watcher has ended, so that a
// test can order the checks against what it does meanwhile. None in the program.
using StopWatcherHook = std::function<void(bool ended)>;
void set_stop_watcher_hook_for_tests(StopWatcherHook hook);

}  // namespace kw
