#pragma once
// The record of a game server process this program launched, kept as the pid file
// "kettleway-server.pid" in its server folder, and the test that tells whether a process is the
// one it records. A server lives beside the program: a later run (after a kill, a crash, the tray's
// Quit) and another program on the same folder know it by this record, and never take another
// process for it, whatever that process is called.
//
// The file's first line is the process id in decimal ("starting" while a start makes the process);
// the lines after it are "key value":
//   boot {id}            the system boot the times below count from
//   started {ticks}      the process's start time, in clock ticks after boot (/proc/PID/stat)
//   since {ticks}        when the start wrote its mark, just before it made the process
//   run {pid} {ticks}    (a mark) the program making the start: its id and its own start time
//   launch {sha-256} {n} the digest of the n arguments launched after the program, each followed by
//                        a NUL (as /proc/PID/cmdline shows them), and their number (at least one:
//                        no arguments would be the end of every command line)
//   exe {dev} {ino}      the file launched, when the start opened it itself (RustDedicated)
//   stopping {ticks}     a stop was delivered to it then (clock ticks after boot): it is saving its
//                        world, and the record stays until it has ended
//   token {hex}          the random value the start put in the process's environment (as
//                        KETTLEWAY_SERVER_TOKEN), 32 lower-case hexadecimal digits
// A process is the recorded server only when it works in the folder (its working folder's device
// and inode), its command line ends with the arguments launched (a wrapper script on the way may
// have put its own options before them), it runs the file launched (when recorded), it is the
// process started then (its start time is the recorded one, or (a mark) no earlier than the mark),
// and it carries the token in its environment. The file is written by whoever can write the folder
// (another user, a shared or downloaded copy); the token is what such a writer cannot give to a
// process of the user's (a process's environment is readable by its owner alone), so no process the
// program did not start is ever taken for a server, reported, or signalled because of the file.
//
// A mark belongs to one run of one program of this executable: while that program lives, its start
// is under way. A mark naming any other process (whatever lives on: the system's first process) has
// expired, as has one whose program has gone (killed between the mark and the record): the process
// its start made is looked for once and recorded in the mark's place, and without one the mark goes.
// A live mark is never looked for among the machine's processes.
//
// Earlier versions wrote the bare number (or the bare word), or a record without a token. A bare
// number still names the server while its process works in the folder, started before the file was
// written, and runs the folder's server: Java with "-jar" and a jar of the folder, or with
// "@user_jvm_args.txt", or the folder's RustDedicated itself; a record without a token names its
// process only when that holds too. A bare "starting" names no run: it has expired.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/folder_lock.h"
#include "lib/server_root.h"

namespace kw {

// What a start launches: the program as passed (the process's first argument) and its arguments,
// and the file run when the start opened it itself.
struct ServerLaunch {
  std::string program;
  std::vector<std::string> args;
  std::optional<FolderIdentity> exe;
  std::string token;  // put in the process's environment (server_token_entry); see above
};

// The name of the environment entry that carries a start's token.
inline constexpr std::string_view kServerTokenVariable = "KETTLEWAY_SERVER_TOKEN";
// A new random token (32 lower-case hexadecimal digits); empty when the system gives no randomness.
std::string new_server_token();
// The environment entry "KETTLEWAY_SERVER_TOKEN={token}".
std::string server_token_entry(std::string_view token);

struct ServerRecord {
  std::optional<uint32_t> pid;  // none: the mark of a start under way
  std::string boot;
  std::optional<uint64_t> started;
  std::optional<uint64_t> since;
  std::optional<std::pair<uint32_t, uint64_t>> run;
  std::string launch;  // empty: an earlier version's bare file
  size_t launch_args = 0;
  std::optional<FolderIdentity> exe;
  std::optional<uint64_t> stopping;
  std::string token;  // empty: an earlier version's record

  bool bare() const { return launch.empty(); }
};

// The digest of a launch's arguments (see above).
std::string launch_digest(const std::vector<std::string>& args);

// The file's text read as a record: none when it is neither a bare number, the bare word, nor a
// record (white space around a bare file ignored, an optional leading "+" on the number; a known
// key with a malformed value makes it unreadable; unknown keys are skipped).
std::optional<ServerRecord> parse_server_record(std::string_view text);
std::string server_record_text(const ServerRecord& record);

// The mark of a start of `launch` by this run, now.
ServerRecord start_mark(const ServerLaunch& launch);
// The record of the process `pid` that the start of `mark` made (its start time read now; left out
// when the process can no longer be read, and the mark's time then bounds it).
ServerRecord started_record(const ServerRecord& mark, uint32_t pid);

// Whether the program that wrote the mark still runs (same boot, same id and start time) and is a
// program of this executable.
bool mark_run_alive(const ServerRecord& mark);
// Whether that program is this one.
bool mark_is_this_run(const ServerRecord& mark);

// Whether the process `pid` is the one `record` names, working in the folder of `root`. `written`:
// when the file was written, as Unix seconds (used for bare files only).
bool is_recorded_process(uint32_t pid, const ServerRecord& record, const ServerRoot& root,
                         std::optional<double> written);

// The process the start of `mark` made, looked for among every process once (only the ones started
// since the mark are looked at closely); none when it made none, or it has ended.
std::optional<uint32_t> find_marked_process(const ServerRecord& mark, const ServerRoot& root);

// A process working in the folder of `root` that listens on TCP `port`; none when there is none. Reads
// the whole process table: for a start already refused, to name what holds the port.
std::optional<uint32_t> folder_process_listening_on(uint16_t port, const ServerRoot& root);

// The process's command line as one line: its arguments separated by blanks, cut at `limit` bytes.
std::string command_line_text(uint32_t pid, size_t limit = 160);

}  // namespace kw
