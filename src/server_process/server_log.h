#pragma once
// Console commands to a running server (over RCON, the only command channel) and the server's log
// file logs/latest.log read from a byte offset.
#include <cstdint>
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/replies.h"

namespace kw {

class App;
class ServerState;

// Command "send_server_command" (async): the server's reply text (possibly empty). Errors: "Server is
// not running", the running check's error, and the RCON texts unchanged.
Task<Result<std::string>> send_server_command(App& app, ServerState& state, std::string folder, std::string command);

// The most one read_server_log call reads: a longer log comes in pages.
inline constexpr size_t kLogPageBytes = 1u << 20;

// Command "read_server_log" (sync): the whole lines of logs/latest.log after byte `offset` (from the
// start when the file is now shorter than `offset`), decoded leniently, and the offset just past the
// last line feed read, so a line still being written is neither split nor returned twice: it comes
// whole with a later call. At most kLogPageBytes are read (a line longer than that comes in pieces
// of that size). A log that cannot be opened gives no lines and offset 0; one that is not a regular
// file (a named pipe would block the reader) is an error. Errors: the
// system's text when the file's size cannot be read or it cannot be positioned or read.
Result<LogChunk> read_server_log(const std::string& folder, uint64_t offset);

}  // namespace kw
