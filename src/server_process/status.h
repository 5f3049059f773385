#pragma once
// Whether a server runs, and the pid file "kettleway-server.pid" that a native start leaves in the
// server folder: the record of the process it launched (server_record.h), marked "starting" with
// what it is about to launch from just before the process is made until the process's own record
// replaces the mark.
//
// The answer comes from the container in container mode, else from the child this program started,
// else from the pid file (the program was restarted while the server ran, or another program
// started it). A pid file counts only while its process is the very process it records: launched
// with that command line, in that folder, at that time. A process is never taken for a server by its
// name, and a process id reused by another program is never taken for the server. No check reads
// the whole process table, except once for a mark whose program has gone (killed between the mark
// and the record), to find the process its start made.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/folder_lock.h"
#include "lib/program_files.h"
#include "lib/result.h"
#include "lib/runtime.h"
#include "server_process/server_record.h"
#include "server_process/server_state.h"

namespace kw {

class App;
class ProcessTable;
class ServerRoot;

// The pid file's text while a start creates its process.
inline constexpr std::string_view kPidFileStarting = "starting";

// Whether a process name is a java process: lower-cased, it contains "java".
bool is_java_process(std::string_view name);

// Writes a bare pid file (the number alone, as earlier versions wrote it: created or replaced, a link
// at its name replaced, never written through); a failure is ignored.
void write_pid_file(const std::string& folder, uint32_t pid);
// Records the process `pid`, started now with `launch`, as the folder's server (the record a start
// writes; its start time is read from the process). A failure is ignored.
void write_pid_file(const std::string& folder, uint32_t pid, const ServerLaunch& launch);
// Writes the mark of a start of `launch` by this run as the pid file, before the process is created,
// and answers it. Errors: the system's text.
Result<ServerRecord> mark_pid_file_starting(const ServerRoot& root, const ServerLaunch& launch);
// Replaces the mark with the record of the process `pid` that its start made; a failure is ignored.
void record_started_process(const ServerRoot& root, const ServerRecord& mark, uint32_t pid);
// Notes in the record of the process `pid` (only while the pid file names it) that a stop was
// delivered to it: the record stays until the process has ended, and says it is stopping. A failure
// is ignored.
void mark_pid_file_stopping(const std::string& folder, uint32_t pid);
// Deletes the pid file (a link at its name as itself); a missing file or any failure is ignored.
void remove_pid_file(const std::string& folder);
// Deletes the pid file only while it names the process `pid` (none: only while it holds the mark of
// a start under way): the record of a process that another start has made since stays.
void remove_pid_file_of(const std::string& folder, std::optional<uint32_t> pid);
void remove_pid_file_of(const ServerRoot& root, std::optional<uint32_t> pid);
// The number in the pid file (its first line): none when the file is missing, unreadable, a link,
// not UTF-8, a mark, or not a record.
std::optional<uint32_t> read_pid_file(const std::string& folder);

// What the pid file says of the folder's server.
struct PidFileFinding {
  std::optional<ServerProcess> server;  // the process it records, checked as that very process
  bool start_under_way = false;         // the mark of a start whose program still runs
  bool this_run = false;                // ... and that program is this one
  bool stopping = false;                // the recorded server was asked to stop and still runs
  std::optional<uint32_t> starter;      // ... that program's process id
};
// Reads the pid file and checks its process. A record whose process is not the one it records (it
// ended, its id was reused, it is another program's) is deleted; a mark whose program has gone (or is
// no program of this executable) is replaced by the record of the process its start made (looked for
// once), or deleted when it made none; a bare mark has expired and is deleted. A file that cannot be
// read or parsed stays.
PidFileFinding find_recorded_server(const ServerRoot& root);
// The process of find_recorded_server, for a folder path (none when it can't be opened).
std::optional<ServerProcess> recorded_server_process(const std::string& folder);
// Whether the process still runs as itself (same id and start time, not ended).
bool still_runs(const ServerProcess& process);
// Ends by force (SIGKILL) the folder's recorded server `process`, checked again as that very
// process once it is pinned, just before the signal. True when the signal was delivered.
bool kill_recorded_server(const std::string& folder, const ServerProcess& process);

// The recorded server's id (recorded_server_process), that process refreshed in the table.
std::optional<uint32_t> running_pid_from_pid_file(const std::string& folder, ProcessTable& table);

// Command "is_server_running" (sync). An exited child is removed from `running` (and its pid file
// deleted) on the way; a server found through the pid file is noted in `taken_back`. Error:
// kPoisonedLock.
Result<bool> is_server_running(ServerState& state, const std::string& folder);
// Notes in `taken_back` the server found through the folder's pid file (none: forgets it).
void note_taken_back(ServerState& state, const std::string& folder, const std::optional<ServerProcess>& process);
// The same from a coroutine: run on the blocking pool (in container mode it runs the Docker client).
Task<Result<bool>> is_server_running_async(App& app, ServerState& state, std::string folder);

// The deepest process reached from `pid` by repeatedly moving to its first java child (table order);
// `pid` when it has none. Does not refresh the table; the caller holds the `system` lock. A process
// already visited ends the walk.
uint32_t find_java_descendant_pid(const ProcessTable& table, uint32_t pid);

}  // namespace kw
