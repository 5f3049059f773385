#pragma once
// Whether a server runs, and the pid file "kettleway-server.pid" that a native start leaves in the
// server folder (the started program's process id in decimal, nothing else; while the start creates
// the process, the word "starting", so that a start ended right then by a kill is still known to the
// next run: the Java that works in the folder and started after the mark is that server).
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

#include "lib/folder_lock.h"
#include "lib/program_files.h"
#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;
class ProcessTable;
class ServerRoot;
class ServerState;

// The pid file's text while a start creates its process.
inline constexpr std::string_view kPidFileStarting = "starting";

// Whether a process name is a java process: lower-cased, it contains "java".
bool is_java_process(std::string_view name);

// Writes the pid file (created or replaced, a link at its name replaced, never written through); a
// failure is ignored.
void write_pid_file(const std::string& folder, uint32_t pid);
void write_pid_file(const ServerRoot& root, uint32_t pid);
// Writes the mark of a start under way (kPidFileStarting) as the pid file, before the process is
// created. Errors: the system's text.
Status mark_pid_file_starting(const ServerRoot& root);
// Deletes the pid file (a link at its name as itself); a missing file or any failure is ignored.
void remove_pid_file(const std::string& folder);
// Deletes the pid file only while it names the process `pid` (none: only while it holds the mark of
// a start under way): the record of a process that another start has made since stays.
void remove_pid_file_of(const std::string& folder, std::optional<uint32_t> pid);
void remove_pid_file_of(const ServerRoot& root, std::optional<uint32_t> pid);
// The number in the pid file: white space around it ignored, an optional leading "+", an unsigned
// 32-bit decimal; none when the file is missing, unreadable, a link, not UTF-8 or holds anything
// else.
std::optional<uint32_t> read_pid_file(const std::string& folder);

// The caller holds the `system` lock and passes the table. Reads the pid file (none when it cannot be
// read or parsed; the file stays), refreshes that one process in the table, and answers its id when
// it is a java process working in the folder that was started before the pid file was written;
// otherwise deletes the pid file (while it still names that process) and answers none. A pid file
// that holds the mark of a start under way is replaced by the id of the java process working in the
// folder that started after the mark (find_java_working_in), or deleted when there is none.
std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table);

// A live java process whose working folder is the folder `folder` (by device and inode), started
// no earlier than `started_since` (Unix seconds, within the clock's granularity) when given; none
// when there is none. Reads the whole process table.
std::optional<uint32_t> find_java_working_in(const FolderIdentity& folder, std::optional<double> started_since);

// The server process that runs in the folder whoever started it: the one its pid file names
// (running_pid_from_pid_file), else any java process working there. The caller holds the `system`
// lock and passes the table.
std::optional<uint32_t> server_process_in_folder(const std::string& folder, ProcessTable& table);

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
