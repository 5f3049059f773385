#pragma once
// Console commands to a running server (over RCON, the only command channel) and the server's log
// file logs/latest.log read from a byte offset.
#include <cstdint>
#include <string>
#include <string_view>

#include "lib/credential_store.h"
#include "lib/line_reader.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "records/game_type.h"
#include "records/replies.h"

namespace kw {

class App;
class ServerRoot;
class ServerState;

// The server's log, below its folder.
inline constexpr std::string_view kServerLogPath = "logs/latest.log";

// Command "send_server_command" (async): the server's reply text (possibly empty). Errors: "Server is
// not running", the running check's error, and the RCON texts unchanged. A line that is the game's
// stop (is_stop_console_command) is a stop someone asked for, whoever typed or scheduled it: once it
// has gone out to the server it is marked (mark_stop), so the exit it causes is never taken for a
// crash. A line that never went out (the connection refused, the password refused) marks nothing.
Task<Result<std::string>> send_server_command(App& app, ServerState& state, std::string folder, std::string command,
                                              KeyringPrompt prompt = KeyringPrompt::Allowed);

// The word that stops a server of the game: "stop" (Minecraft), "quit" (Rust).
std::string_view stop_word_of(GameType game);

// Whether the platform (a get_server_info text) matches console command names in any letter case:
// the Bukkit family (Paper, Purpur, Spigot, Bukkit, and a folder told only by its plugins).
bool platform_matches_commands_in_any_case(std::string_view platform);

// Whether a server of the game and platform obeys the console line as a stop: exactly its stop word,
// and for Minecraft also "/stop"; on a platform that matches command names in any letter case also
// "STOP", "/Stop" and the like. "/Stop now", " stop" or "stop " are unknown commands to every one of
// them, and Minecraft has no "quit": none of them is a stop.
bool is_stop_console_command(GameType game, std::string_view platform, std::string_view command);

// Whether a log line is the game announcing its own stop ("Stopping the server", its answer to the
// stop word, or "Stopping server" as it shuts down), in the log's "[time] [thread/LEVEL]: " form.
bool is_stopping_line(std::string_view line);

// The size of logs/latest.log in the folder; 0 when it cannot be read.
uint64_t server_log_size(const std::string& folder);

// The most one read_server_log call reads: a longer log comes in pages. The page reads the next
// page at once after a long read; a page is small enough that taking its reply in (receiving,
// decoding and parsing some 3,000 lines) stays a short task of the page's thread during a flood.
inline constexpr size_t kLogPageBytes = 256u << 10;

// The whole lines of logs/latest.log after byte `offset` (from the start when the file is now
// shorter than `offset`), decoded leniently, and the offset just past the last line feed read, so a
// line still being written is neither split nor returned twice: it comes whole with a later call.
// Lines are answered while they end within `page_bytes` of the start, and at least one. A line
// longer than `line_bytes` is answered at once as its first `line_bytes` bytes (up to 3 fewer, so
// that no character is split) followed by kCutLineNote, and its rest is read through and skipped,
// so no call holds more than a page and one line's kept part; the offset answered is past its line
// feed, or at the end of the file when it has none yet (a call from an offset inside a line skips
// to the line's end). A log that cannot be opened gives no lines and offset 0; one that is not a
// regular file (a named pipe would block the reader) is an error, and so is a link at the log or on
// its way ("Refusing unsafe path: logs/latest.log"): it is never followed. Errors: the system's text
// when the file's size cannot be read or it cannot be positioned or read.
Result<LogChunk> read_log_page(const std::string& folder, uint64_t offset, size_t page_bytes,
                               size_t line_bytes = kMaxLineBytes);
// The same in the server folder opened as `root`.
Result<LogChunk> read_log_page(const ServerRoot& root, uint64_t offset, size_t page_bytes,
                               size_t line_bytes = kMaxLineBytes);

// Command "read_server_log" (sync): read_log_page with pages of kLogPageBytes.
Result<LogChunk> read_server_log(const std::string& folder, uint64_t offset);

}  // namespace kw
