#pragma once
// Installing a dedicated server of the game Rust into a new folder through SteamCMD.
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// Makes `parent_folder`/`name` (refusing a name that is not one plain folder name and a path where
// anything exists, before touching the disk) under a hidden name first (make_new_server_folder),
// makes sure SteamCMD is there, lets it install and validate the server into the folder, and
// records the game type rust (a failure of that is ignored). Answers the folder once it has its
// name; after a failure once the folder was made, the message of the step with that folder removed
// (cleanup_failed_creation). Writes nothing else: no cfg/server.cfg, ports
// or RCON settings. The page registers and selects the folder afterwards.
Task<Result<std::string>> create_rust_server(App& app, std::string parent_folder, std::string name);

}  // namespace kw
