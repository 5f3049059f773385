#pragma once
// The program's log of what its servers do: a line when a server starts, is ready, is asked to stop,
// has stopped, ends unexpectedly or is restarted, each naming the server and its folder:
//   Server alpha (/srv/alpha) started (process 4242)
// The log is the program's standard error (lib/log.h), the only log it keeps.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace kw {

class ServerState;

// "Server {name} ({folder}) {what}".
void log_server_event(std::string_view folder, std::string_view what);

// Whether a console line is the one a server writes when it has finished starting (Minecraft's
// "Done (…)! For help", Rust's "Server startup complete").
bool is_ready_line(std::string_view line);

// Notes that a stop was delivered to the folder's child `pid` (kept under `folder` in `running`):
// until it ends it is stopping, and its end is a stop, not a crash.
void note_stop_delivered(ServerState& state, const std::string& folder, uint32_t pid);
// Whether a stop was delivered to the child `pid` of the folder, and it has not been seen to end.
bool stop_delivered(ServerState& state, const std::string& folder, uint32_t pid);

// A child of this program seen to have ended, its entry already taken out of `running`: its record
// (the pid file) goes while it names this process, and the end is logged, as a stop when one was
// delivered, else as an unexpected end with its exit code. File work: for the blocking pool.
void forget_ended_child(ServerState& state, const std::string& folder, uint32_t pid, std::optional<ExitCode> code);

}  // namespace kw
