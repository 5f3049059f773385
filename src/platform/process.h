#pragma once
// Child processes and the system's process table, on Linux.
//
// Children are started with posix_spawn: every descriptor of ours is close-on-exec (and every
// descriptor above 2 is closed in the child in any case), each child gets a session of its own (a
// terminal's Ctrl-C reaches only this program, which stops its servers itself), and the three
// standard streams are pipes. SIGPIPE is ignored process-wide, so a write to a pipe whose reader
// has gone fails with EPIPE instead of ending the program; children start with the default
// dispositions and an empty signal mask.
//
// A child is waited for only by its own pid (never waitpid(-1)), so children that other code
// starts are never reaped behind its back. A ChildProcess dropped before its exit was seen hands
// its pid to a background reaper: nothing is left as a zombie. When a child's end is seen (by
// try_wait, wait or the reaper), whatever is left of its session's process group (what it started
// and did not take along: the server of a launcher that has died, helpers of a crashed server) is
// killed (SIGKILL) before the child is reaped, so nothing it started runs on unseen.
//
// The process table reads /proc: names, parents, start times, CPU time and resident memory, refreshed
// for one process or for all on demand.
//
// Programs run for their output (to their end, within bounds, within a time limit) are in
// platform/program_run.h.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace kw {

// Ignores SIGPIPE for the whole process. Idempotent; spawn_process calls it.
void ignore_sigpipe();

// An owned file descriptor, closed when dropped.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte of `data` to the (blocking) descriptor. Errors: "write zero" when a write
// accepts nothing, else the system's "{message} (os error {code})".
Status write_all(int fd, std::string_view data);

struct SpawnOptions {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // the arguments after the program name, each passed as it is
  std::string cwd;                // the working directory; empty keeps ours
  bool pipe_stdin = true;         // false: /dev/null
  bool pipe_stdout = true;        // false: /dev/null
  bool pipe_stderr = true;        // false: /dev/null
  // The capacity asked for the output pipes (0: the system's default, 64 KiB). A larger pipe lets a
  // chatty child go on writing while its reader is busy for a moment. Best effort: the system may
  // grant less.
  int output_pipe_bytes = 0;
  // The file to run, as its caller opened and checked it (a descriptor of ours, O_PATH will do): the
  // child runs that very file through /proc/self/fd, whatever `program` names by then, and `program`
  // is only its first argument. The file reaches the child as its descriptor 3 (a script's
  // interpreter opens it there). -1: `program` is run (looked up on PATH when a bare name).
  int program_fd = -1;
  // The working directory as a descriptor of ours (a folder opened and checked by the caller): the
  // child works in that very folder, whatever its name leads to by then. Takes the place of `cwd`;
  // -1: `cwd` as above.
  int cwd_fd = -1;
  // More entries ("NAME=value") for the child's environment, in place of ours of those names.
  std::vector<std::string> env;
};

// How a child ended: its exit code, or 128 + the signal that ended it.
using ExitCode = int;

// A child process started by spawn_process.
class ChildProcess {
 public:
  ChildProcess(uint32_t pid, Fd in, Fd out, Fd err);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  uint32_t pid() const { return pid_; }

  // The parent's ends of the pipes; each can be taken once (an empty Fd afterwards).
  Fd take_stdin() { return std::move(in_); }
  Fd take_stdout() { return std::move(out_); }
  Fd take_stderr() { return std::move(err_); }

  // Asks, without waiting, whether the child has ended: its exit code once it has (the child is
  // then reaped, what is left of its process group killed), none while it runs; an error when the
  // question itself fails. Thread-safe.
  Result<std::optional<ExitCode>> try_wait();
  // Waits for the end. Thread-safe.
  Result<ExitCode> wait();
  // Immediate forced termination (SIGKILL) of this process, not of its own children. A child
  // already reaped is not signalled (its pid may belong to another process by now): success.
  Status kill();

 private:
  struct Shared;
  uint32_t pid_;
  Fd in_, out_, err_;
  std::shared_ptr<Shared> shared_;
};

// Makes this process the child subreaper of everything it starts: a process that a server leaves
// behind (its parent gone, however it left its session) becomes our child, and is ended with the
// server that started it (each child's descendants carry its mark in their environment). Called
// once at start by the program and the test host.
void become_child_subreaper();

// Starts a child as described above. Errors (a missing program included) are the system's
// "{message} (os error {code})".
Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& opts);

// The file a bare program name runs from when looked up in `search_path` (directories separated by
// ':', an empty entry meaning the working directory): the first regular file of that name, none when
// no directory has one. A name that contains '/' is answered as it is when such a file exists.
std::optional<std::string> find_program(std::string_view name, std::string_view search_path);

// Lets everyone who may read the file also run it (a program unpacked from an archive that keeps
// no permissions). Errors: the system's "{message} (os error {code})".
Status mark_executable(const std::string& path);

// ---- the process table

struct ProcessInfo {
  uint32_t pid = 0;
  std::optional<uint32_t> parent;  // none for the roots (parent id 0)
  std::string name;                // the executable's name as the kernel reports it (comm, untruncated)
  uint64_t start_ticks = 0;        // start time in clock ticks after boot (/proc/<pid>/stat field 22)
  float cpu_usage = 0;             // percent of one logical processor between this process's two
                                   // latest refreshes (0 at its first); may exceed 100
  uint64_t memory_bytes = 0;       // resident set size
  // For the next usage figure: the process's CPU time in ticks and when it was read.
  uint64_t cpu_ticks = 0;
  std::chrono::steady_clock::time_point sampled_at{};
};

class ProcessTable {
 public:
  // Reads one process anew; a process that has gone is dropped. Answers whether it is present.
  bool refresh(uint32_t pid);
  void refresh(const std::vector<uint32_t>& pids);
  // Reads every process of the system; those that have gone are dropped.
  void refresh_all();

  const ProcessInfo* find(uint32_t pid) const;
  // In ascending process id.
  const std::map<uint32_t, ProcessInfo>& processes() const { return procs_; }

  // Forced termination (SIGKILL) of the process of this entry, only while its id still names the
  // very process the table read (same start time): a process that took over the id is never
  // signalled. True when the signal was delivered.
  bool kill(uint32_t pid) const;

 private:
  std::map<uint32_t, ProcessInfo> procs_;
};

// Reads one process from /proc into `out` (usage figures left alone); false when it does not exist.
bool read_process(uint32_t pid, ProcessInfo& out);

// Visits the id of every process of the machine (in /proc's order) until `visit` answers false;
// nothing when /proc cannot be read. Its cost grows with the number of processes: for the rare paths
// only (a killed start's mark, a refused start, what an ended child left), never for every start.
void for_each_process(const std::function<bool(uint32_t pid)>& visit);

// The ids of the process's children (of every one of its threads), ascending; empty when it has
// none or has gone; none when the kernel keeps no such lists. Its cost grows with the process's own
// threads and children, not with the machine's processes.
std::optional<std::vector<uint32_t>> child_pids(uint32_t pid);

// A process's start time as Unix seconds (the system's boot time plus its start ticks).
double process_start_unix(const ProcessInfo& p);

// The system's boot, as the kernel names it (/proc/sys/kernel/random/boot_id); empty when unknown.
// Start times in clock ticks are counted from it.
const std::string& boot_id();
// Now, in clock ticks after boot: the clock that process start times (ProcessInfo::start_ticks) are
// counted on, so that a process started after this moment has a start time at least this.
uint64_t boot_ticks_now();
// The process's command line as the kernel keeps it (each argument followed by a NUL); none when it
// cannot be read. A process that has ended (a zombie) has an empty one.
std::optional<std::string> read_cmdline(uint32_t pid);

// Sends `sig` to the process `pid` only while `still_it` (asked after the process has been pinned by
// a process descriptor) answers true: a process that took over the id after the check can never
// receive it. True when the signal was delivered.
bool signal_checked(uint32_t pid, int sig, const std::function<bool()>& still_it);

// Walks down the process tree from `pid`: again and again the first process, in table order,
// whose parent is the current one and that `pick` accepts. A process already visited ends the walk
// (parent links can form a loop when ids are reused). Answers the last process reached, `pid`
// itself when no child is accepted.
uint32_t follow_descendants(const std::map<uint32_t, ProcessInfo>& processes, uint32_t pid,
                            const std::function<bool(const ProcessInfo&)>& pick);

}  // namespace kw
