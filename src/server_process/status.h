#pragma once
// Whether a server runs, and the pid file "kettleway-server.pid" that a native start leaves in the
// server folder (the started program's process id in decimal, nothing else).
//
// The answer comes from the container in container mode, else from the child this program started,
// else from the pid file (the program was restarted while the server ran). A pid file counts only
// while it names a live java process that is the very process the start recorded: one that started
// before the file was written. A process id reused by another program after the server ended is
// never taken for the server.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/program_files.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;
class ProcessTable;
class ServerState;

// Whether a process name is a java process: lower-cased, it contains "java".
bool is_java_process(std::string_view name);

// Writes the pid file (created or replaced, a link at its name replaced, never written through); a
// failure is ignored.
void write_pid_file(const std::string& folder, uint32_t pid);
// Deletes the pid file (a link at its name as itself); a missing file or any failure is ignored.
void remove_pid_file(const std::string& folder);
// The number in the pid file: white space around it ignored, an optional leading "+", an unsigned
// 32-bit decimal; none when the file is missing, unreadable, a link, not UTF-8 or holds anything
// else.
std::optional<uint32_t> read_pid_file(const std::string& folder);

// The caller holds the `system` lock and passes the table. Reads the pid file (none when it cannot be
// read or parsed; the file stays), refreshes that one process in the table, and answers its id when
// it is a java process that was started before the pid file was written; otherwise deletes the pid
// file and answers none.
std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table);

// Command "is_server_running" (sync). An exited child is removed from `running` (and its pid file
// deleted) on the way. Error: kPoisonedLock.
Result<bool> is_server_running(ServerState& state, const std::string& folder);
// The same from a coroutine: run on the blocking pool (in container mode it runs the Docker client).
Task<Result<bool>> is_server_running_async(App& app, ServerState& state, std::string folder);

// The deepest process reached from `pid` by repeatedly moving to its first java child (table order);
// `pid` when it has none. Does not refresh the table; the caller holds the `system` lock. A process
// already visited ends the walk.
uint32_t find_java_descendant_pid(const ProcessTable& table, uint32_t pid);

}  // namespace kw
