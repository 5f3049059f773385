#pragma once
// ServerState: the one process-wide record of what the program knows about the server processes it
// runs. Every member is keyed by the server folder text exactly as the caller passed it (no
// normalisation: "/srv/a" and "/srv/a/" are two servers) and sits behind a lock of its own. Where
// two names of one folder must meet (a start, a stop, the port check), a running server is also
// known by the folder it was started in (RunningServer::identity, find_running_entry).
//
//   auto running = state.running.lock();
//   if (running.poisoned()) return err(std::string(kPoisonedLock));
//   running->find(folder) ...
//
// Hold a lock only for the few map or set operations of one step, never across a co_await, and at
// most one at a time (the one exception: `stats_pids` may be taken while `system` is held; nothing
// takes `system` while holding another member).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/folder_lock.h"
#include "platform/process.h"

namespace kw {

inline constexpr std::string_view kPoisonedLock = "poisoned lock: another task failed inside";

// A value behind its own lock. The lock becomes poisoned when an exception leaves a scope that holds
// it: the value is not repaired, and every later holder is told (`poisoned()`); whether it then
// uses the value is its own decision.
template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(&g), lock_(g.mu_), exceptions_(std::uncaught_exceptions()) {}
    ~Lock() {
      if (g_ && std::uncaught_exceptions() > exceptions_) g_->poisoned_.store(true);
    }
    Lock(Lock&& o) noexcept : g_(o.g_), lock_(std::move(o.lock_)), exceptions_(o.exceptions_) { o.g_ = nullptr; }
    Lock& operator=(Lock&&) = delete;

    bool poisoned() const { return g_->poisoned_.load(); }
    T& operator*() const { return g_->value_; }
    T* operator->() const { return &g_->value_; }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  Lock lock() { return Lock(*this); }
  // As if a holder had failed (for tests of the poisoned paths).
  void poison() { poisoned_.store(true); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// A server process started by this program.
struct RunningServer {
  RunningServer(std::unique_ptr<ChildProcess> c, Fd in, std::optional<uint16_t> port,
                std::optional<FolderIdentity> folder = std::nullopt)
      : child(std::move(c)), stdin_pipe(std::move(in)), game_port(port), identity(folder) {}

  std::unique_ptr<ChildProcess> child;  // its standard output and error belong to the console readers
  Fd stdin_pipe;                        // empty while a stop writes to it
  std::optional<uint16_t> game_port;    // the game port it was started with (none when unset)
  // The folder it was started in, as the start resolved it: the name it is kept under may lead
  // elsewhere by now (a link repointed), and another name of the same folder must meet it. None:
  // not known (the folder's identity is then asked of its name).
  std::optional<FolderIdentity> identity;
};

// A process known by its id and its start time (clock ticks after boot): an id alone may be reused.
struct ServerProcess {
  uint32_t pid = 0;
  uint64_t start_ticks = 0;
  friend bool operator==(const ServerProcess&, const ServerProcess&) = default;
};

// The entry of `running` for the server of `folder`: the one kept under this very name, else one
// started in the folder `identity` (the folder's identity, asked by the caller before taking the
// lock) under another of its names. An entry that knows no identity of its own is met by its name
// only. end() when there is none.
using RunningMap = std::map<std::string, RunningServer, std::less<>>;
RunningMap::iterator find_running_entry(RunningMap& running, std::string_view folder,
                                        const std::optional<FolderIdentity>& identity);

// At most this many console lines are kept per folder.
inline constexpr size_t CONSOLE_CAPTURE_LIMIT = 1000;

// The console lines of one folder, oldest first, at most CONSOLE_CAPTURE_LIMIT: a ring whose slots
// are reused, so a full queue takes new lines without allocating.
class ConsoleLines {
 public:
  void push(std::string_view line);
  size_t size() const { return slots_.size(); }
  // A copy, oldest line first.
  std::vector<std::string> copy() const;

 private:
  std::vector<std::string> slots_;
  size_t head_ = 0;  // the oldest line once the ring is full
};

// The time limits of supervision. The defaults are the program's; tests shorten them before they
// start anything.
struct SupervisionTimings {
  // The stop watcher: a check every `watcher_interval`, the kill after `watcher_checks` checks.
  std::chrono::milliseconds watcher_interval{100};
  unsigned watcher_checks = 300;
  // A restart: up to `restart_polls` running checks `restart_poll_interval` apart, then
  // `restart_pause` before the start.
  std::chrono::milliseconds restart_poll_interval{200};
  unsigned restart_polls = 300;
  std::chrono::milliseconds restart_pause{1000};
  // The first statistics reading of a process found through the pid file waits this long.
  std::chrono::milliseconds stats_prime_pause{300};
  // A stop that finds another stop writing to the server's standard input waits this long for it.
  std::chrono::milliseconds stop_pipe_wait{5000};
  // The connect, login and read time-outs of the stop word over RCON; none: the RCON client's own.
  std::optional<std::chrono::milliseconds> rcon_timeout;
  // A stop mark lapses when the server still runs this long after it: a stop the server did not
  // obey must not hide a crash that comes later. Longer than the stop watcher's wait (30 s), so a
  // stop that ends in its kill still counts as asked for.
  std::chrono::milliseconds stop_mark_life{45000};
  // A stop word sent on the console holds its mark only when the server is seen stopping (its
  // stopping line in the log after the word, or its process ending) within `console_stop_grace`;
  // the log is looked at every `console_stop_look`. A server that swallowed the word (a plugin, a
  // hung tick) shows neither, and its mark lapses then.
  std::chrono::milliseconds console_stop_grace{10000};
  std::chrono::milliseconds console_stop_look{500};
};

class ServerState {
 public:
  // Also makes SIGPIPE ignored process-wide (the state exists before any server or pipe does).
  ServerState();
  ServerState(const ServerState&) = delete;
  ServerState& operator=(const ServerState&) = delete;

  // folder → the child started by this program (start inserts; status and the stop watcher remove
  // it once they see the child ended).
  Guarded<RunningMap> running;
  // The process table, refreshed on demand.
  Guarded<ProcessTable> system;
  // Folders being restarted.
  Guarded<std::set<std::string, std::less<>>> restarting;
  // folder → the mark of a stop asked for (its number, so that a stop taking its own mark back, or
  // a mark lapsing, never removes a later one), until the page has looked.
  Guarded<std::map<std::string, uint64_t, std::less<>>> remote_stops;
  // folder → the mark of the stop that ended the run before the one started since, moved here by
  // that start: a page that saw the stop may look at it only after the start (a stop and a start
  // close together from outside, a busy machine), and must still find it asked for. It answers only
  // while the run started since goes on, so it never hides that run's own end.
  Guarded<std::map<std::string, uint64_t, std::less<>>> stops_before_start;
  std::atomic<uint64_t> last_stop_mark{0};
  // Process ids whose CPU counter has had its first sample.
  Guarded<std::set<uint32_t>> primed_pids;
  // folder → the process measured for its statistics.
  Guarded<std::map<std::string, uint32_t, std::less<>>> stats_pids;
  // folder → its captured console lines; a folder's lines outlive its process.
  Guarded<std::map<std::string, ConsoleLines, std::less<>>> console;

  // The folders whose start is under way, by identity (device and inode, so that a link or a bind
  // mount is the same folder), so that two starts of one server at the same time never make two
  // processes (taken before `running` when both are needed).
  Guarded<std::set<std::string, std::less<>>> starting;

  // Every folder (as its caller named it) whose server this run started, or took back (a status
  // check found it running by its pid file): the program's end stops each of them that still runs,
  // whether the known list holds it or not. Only grows: whether one still runs is asked at the end.
  Guarded<std::set<std::string, std::less<>>> started_or_taken_back;

  // folder (as kept in `running`) → the child a stop was delivered to, until it is seen to end: it
  // is stopping (saving its world), and its end is no crash.
  Guarded<std::map<std::string, uint32_t, std::less<>>> stopping;

  // folder → a server this run took back: one it did not start (an earlier run left it, or another
  // program started it) that it found through the folder's pid file, checked as the very process
  // launched there (status.h). Set by every status check and start check that finds one, removed
  // when a check finds it no more or a stop of this run reaches it. With `running`, the servers this
  // run started or took back.
  Guarded<std::map<std::string, ServerProcess, std::less<>>> taken_back;

  SupervisionTimings timings;
};

}  // namespace kw
