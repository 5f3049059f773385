#pragma once
// Stops that the core starts by itself (the automation loop, the scheduled commands, the local API)
// are marked as remote stops first, so the page does not report them as crashes.
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// Whether a console command shuts the server down: "stop" or "quit" (any case, an optional leading
// "/"), alone or followed by arguments.
bool is_stop_console_command(std::string_view command);

// stop_server, marked as a remote stop; the mark is taken back when the stop fails.
Task<Status> stop_server_marked(App& app, std::string folder);
// send_server_command; a stop command is marked as a remote stop first (taken back on failure).
Task<Result<std::string>> send_server_command_marked(App& app, std::string folder, std::string command);

}  // namespace kw
