#pragma once
// Starting a server: in a Docker container when its configuration says so (docker_manager),
// otherwise as a child process of this program (Java from the launch plan, or the Rust dedicated
// server) whose console is captured, whose pid goes into the pid file and whose handle goes into
// `running` of ServerState.
//
// One operation for every caller (the page, restart, the relay, the automation, the local API).
// Two starts of one folder at the same time never make two processes: the second is refused as
// "Server is already running". A start that fails after its process was created kills and reaps
// that process and removes its pid file, so nothing is left holding the port. A Minecraft server
// whose own Java runtime can't be set up starts with the system's "java", and its console capture
// says so first, with the reason ("[Kettleway] Starting with the system's Java instead of Java 17,
// which could not be set up: …"): the page shows the capture once the server stops.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"
#include "server_process/server_state.h"

namespace kw {

class App;

// Command "start_server" (async). Errors, as they stand: "Server is already running", the two
// port-in-use texts, kPoisonedLock, the texts of the RCON set-up, of the Rust and Minecraft launch
// plans and of the container start, "Failed to write {}: {}", "Failed to start server: {}".
Task<Status> start_server(App& app, ServerState& state, std::string folder);

// Over the locked `running` map: the first other folder started with the game port `port` (as kept
// in its record; no file is read).
std::optional<std::string> find_running_server_on_port(const std::map<std::string, RunningServer, std::less<>>& running,
                                                       std::string_view folder, uint16_t port);

// The folder's last path component (trailing separators ignored), or the whole text when it has none.
std::string folder_label(std::string_view folder);

// Whether a TCP listener can be bound on 0.0.0.0:port now (it is closed again at once).
bool tcp_port_is_free(uint16_t port);

}  // namespace kw
