#pragma once
// Starting a server: in a Docker container when its configuration says so (docker_manager),
// otherwise as a child process of this program (Java from the launch plan, or the Rust dedicated
// server) whose console is captured, whose pid goes into the pid file and whose handle goes into
// `running` of ServerState.
//
// One operation for every caller (the page, restart, the relay, the automation, the local API).
// The folder is resolved once, when the start begins: its configuration is read, its files written
// and the server run in the folder its name led to then, whatever the name leads to later. A server
// that runs in that folder, whoever started it (this program under any name of the folder, an
// earlier run, another program: its pid file's process alive, or a Java working there), refuses the
// start as "Server is already running"; so do two starts of one folder at the same time (one of them
// runs). A process of this program that has ended refuses nothing, seen or not. The pid file holds
// the mark of a start under way from just before the process is made until its id replaces it
// (status.h). A start that fails after its process was created kills and reaps that process and
// removes its pid file, so nothing is left holding the port. A Minecraft server whose own Java
// runtime can't be set up starts with the system's "java", and its console capture says so first,
// with the reason ("[Kettleway] Starting with the system's Java instead of Java 17, which could not
// be set up: …"): the page shows the capture once the server stops.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/credential_store.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "server_process/server_state.h"

namespace kw {

class App;

// Command "start_server" (async). Errors, as they stand: "Server is already running", "Server is
// still stopping: it is saving its world (process {pid}). Start it again once it has stopped." (a
// stop was delivered to the folder's server, by this run or an earlier one, and it still runs), the two
// port-in-use texts, kPoisonedLock, the texts of the RCON set-up, of the Rust and Minecraft launch
// plans and of the container start, "Failed to write {}: {}", "Failed to start server: {}" (also
// "Failed to start server: {folder} was moved or replaced while the server was starting" when the
// name leads to another folder once RCON is set up), "Could not read server folder: {}".
Task<Status> start_server(App& app, ServerState& state, std::string folder,
                          KeyringPrompt prompt = KeyringPrompt::Allowed);

// Over the locked `running` map: the first other folder started with the game port `port` (as kept
// in its record; no file is read). Another folder: kept under another name than `folder` and started
// in another folder than `identity`.
std::optional<std::string> find_running_server_on_port(const RunningMap& running, std::string_view folder,
                                                       const std::optional<FolderIdentity>& identity, uint16_t port);

// For tests: a function a start calls at its steps, so that a test can act at exactly that moment
// (repoint a link, kill the program). None in the program; set it only while no start runs.
enum class StartStep {
  Resolved,    // the folder opened and marked as starting; nothing read yet
  Configured,  // RCON set up; the Java choice and the launch follow
  Spawned,     // the process made (its id given), its id not yet in the pid file
};
using StartHook = std::function<void(StartStep step, uint32_t pid)>;
void set_start_hook_for_tests(StartHook hook);

// The folder's last path component (trailing separators ignored), or the whole text when it has none.
std::string folder_label(std::string_view folder);

// Whether a TCP listener can be bound on 0.0.0.0:port now (it is closed again at once).
bool tcp_port_is_free(uint16_t port);

}  // namespace kw
