#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "lib/files.h"
#include "lib/utf8.h"

extern char** environ;

namespace kw {

void for_each_process(const std::function<bool(uint32_t pid)>& visit) {
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (const dirent* e = ::readdir(d)) {
    const char* n = e->d_name;
    if (*n < '1' || *n > '9') continue;
    char* end = nullptr;
    const unsigned long v = std::strtoul(n, &end, 10);
    if (*end || v > 0xFFFFFFFFul) continue;
    if (!visit(static_cast<uint32_t>(v))) break;
  }
  ::closedir(d);
}

std::optional<std::vector<uint32_t>> child_pids(uint32_t pid) {
  // The lists exist where the kernel keeps them (CONFIG_PROC_CHILDREN): asked once, of this process.
  static const bool available = ::access("/proc/thread-self/children", F_OK) == 0;
  if (!available) return std::nullopt;
  std::vector<uint32_t> out;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return out;  // gone: no children
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    // A thread that ended meanwhile has no list.
    ReadOutcome r = read_whole_file(tasks + "/" + e->d_name + "/children", 1 << 20);
    if (!r.text) continue;
    const char* p = r.text->c_str();
    for (;;) {
      char* end = nullptr;
      const unsigned long v = std::strtoul(p, &end, 10);
      if (end == p) break;
      if (v > 0 && v <= 0xFFFFFFFFul) out.push_back(static_cast<uint32_t>(v));
      p = end;
    }
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

namespace {

Error os_error(int code) { return err(os_error_text(code)); }

// Whether the child has ended, without reaping it (waiting for the end when `block`): 1 ended, 0
// running, -1 with errno on failure.
int child_ended(pid_t pid, bool block) {
  siginfo_t info;
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) break;
    if (errno != EINTR) return -1;
  }
  return info.si_pid == 0 ? 0 : 1;
}

// ---- the marks of what each child starts

// Every child is started with "KETTLEWAY_SPAWN={our pid}-{n}" in its environment, which whatever it
// starts inherits: a process that left the child's session and group (setsid) still carries it, and
// is found by it and ended with the child.
constexpr std::string_view kSpawnMarkName = "KETTLEWAY_SPAWN=";

struct SpawnMarks {
  std::mutex mu;
  std::map<pid_t, std::string> by_pid;  // the mark of each child not yet reaped
  uint64_t next = 0;
};
SpawnMarks& spawn_marks() {
  static auto* m = new SpawnMarks;  // never destroyed: the reaper thread may outlive static destruction
  return *m;
}

// The parent's id of a process, from /proc/{pid}/stat (the field after the parenthesised name).
pid_t parent_of(pid_t pid) {
  ReadOutcome r = read_whole_file("/proc/" + std::to_string(pid) + "/stat", 1 << 16);
  if (!r.text) return 0;
  const size_t close = r.text->rfind(')');
  if (close == std::string::npos || close + 4 > r.text->size()) return 0;
  return static_cast<pid_t>(std::strtol(r.text->c_str() + close + 4, nullptr, 10));
}

bool is_child_subreaper() {
  int on = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &on) == 0 && on != 0;
}

// Every process below this one (children first, then theirs), or none when the kernel cannot list a
// process's children. A process already visited is not visited again.
std::optional<std::vector<uint32_t>> descendants_of_self() {
  std::vector<uint32_t> out;
  std::set<uint32_t> seen;
  std::optional<std::vector<uint32_t>> first = child_pids(static_cast<uint32_t>(::getpid()));
  if (!first) return std::nullopt;
  std::vector<uint32_t> next = std::move(*first);
  while (!next.empty()) {
    std::vector<uint32_t> level;
    for (uint32_t pid : next) {
      if (!seen.insert(pid).second) continue;
      out.push_back(pid);
      if (auto kids = child_pids(pid)) level.insert(level.end(), kids->begin(), kids->end());
    }
    next = std::move(level);
  }
  return out;
}

// Ends every process that carries `mark` (SIGKILL) and reaps those that have become our children.
// As a child subreaper, this process gets back every orphan of what it started, so only the
// processes below it are looked at (what a child started and left is among them); otherwise an
// orphan may have gone anywhere, and every process of the machine is looked at.
void kill_marked(const std::string& mark) {
  const std::string entry = std::string(kSpawnMarkName) + mark;
  std::vector<pid_t> ours;
  const pid_t self = ::getpid();
  std::optional<std::vector<uint32_t>> below;
  if (is_child_subreaper()) below = descendants_of_self();
  auto each = [&](const std::function<bool(uint32_t)>& visit) {
    if (!below) return for_each_process(visit);
    for (uint32_t pid : *below)
      if (!visit(pid)) return;
  };
  each([&](uint32_t id) {
    const pid_t pid = static_cast<pid_t>(id);
    if (pid == self) return true;
    ReadOutcome env = read_whole_file("/proc/" + std::to_string(pid) + "/environ", 4u << 20);
    if (!env.text) return true;
    bool marked = false;
    for (size_t at = 0; at < env.text->size() && !marked;) {
      const size_t nul = env.text->find('\0', at);
      const std::string_view item =
          std::string_view(*env.text).substr(at, nul == std::string::npos ? std::string::npos : nul - at);
      marked = item == entry;
      if (nul == std::string::npos) break;
      at = nul + 1;
    }
    if (!marked) return true;
    (void)::kill(pid, SIGKILL);
    if (parent_of(pid) == self) ours.push_back(pid);
    return true;
  });
  for (pid_t pid : ours) {
    pid_t w;
    do w = ::waitpid(pid, nullptr, 0);
    while (w < 0 && errno == EINTR);
  }
}

// Reaps the child when it has ended, ending first whatever is left of its process group: the child
// leads a session and group of its own, so the group holds only what it started, and until the
// ended child is reaped its id (the group's id) cannot be given to another process. Answers the pid
// once reaped (its wait status in `status`), 0 while it runs, -1 with errno on failure.
pid_t reap_if_ended(pid_t pid, int* status) {
  const int ended = child_ended(pid, false);
  if (ended <= 0) return ended;
  (void)::kill(-pid, SIGKILL);
  std::string mark;
  {
    SpawnMarks& m = spawn_marks();
    std::lock_guard lock(m.mu);
    if (auto it = m.by_pid.find(pid); it != m.by_pid.end()) {
      mark = std::move(it->second);
      m.by_pid.erase(it);
    }
  }
  // Before the child is reaped, so that its id (and so its group's) is not yet free for another.
  if (!mark.empty()) kill_marked(mark);
  pid_t w;
  do {
    w = ::waitpid(pid, status, 0);
  } while (w < 0 && errno == EINTR);
  return w;
}

// ---- the reaper of children whose handle was dropped before their exit was seen

struct Reaper {
  std::mutex mu;
  std::vector<pid_t> pids;
  bool thread_running = false;
};

Reaper& reaper() {
  static Reaper* r = new Reaper;  // never destroyed: the thread may outlive static destruction
  return *r;
}

void reap_later(pid_t pid) {
  Reaper& r = reaper();
  std::lock_guard lock(r.mu);
  r.pids.push_back(pid);
  if (r.thread_running) return;
  r.thread_running = true;
  std::thread([&r] {
    for (;;) {
      {
        std::lock_guard lock(r.mu);
        std::erase_if(r.pids, [](pid_t p) {
          int st = 0;
          const pid_t w = reap_if_ended(p, &st);
          return w == p || (w < 0 && errno == ECHILD);
        });
        if (r.pids.empty()) {
          r.thread_running = false;
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }).detach();
}

ExitCode exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A descriptor for the child's side that is not 0, 1 or 2 (dup2 onto itself would keep its
// close-on-exec flag).
Result<Fd> above_std(Fd fd) {
  if (fd.get() > 2) return fd;
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return os_error(errno);
  return Fd(moved);
}

long clock_ticks_per_second() {
  static const long t = [] {
    long v = ::sysconf(_SC_CLK_TCK);
    return v > 0 ? v : 100;
  }();
  return t;
}

uint64_t boot_time_unix() {
  static const uint64_t bt = [] {
    ReadOutcome r = read_whole_file("/proc/stat");
    if (!r.text) return uint64_t{0};
    const std::string& s = *r.text;
    size_t at = s.find("\nbtime ");
    if (at == std::string::npos) return uint64_t{0};
    return static_cast<uint64_t>(std::strtoull(s.c_str() + at + 7, nullptr, 10));
  }();
  return bt;
}

// Reads a small /proc file in one go.
bool read_small(const char* path, std::string& out) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return true;
}

// Field 22 of /proc/<pid>/stat, or none when the process does not exist.
std::optional<uint64_t> read_start_ticks(uint32_t pid) {
  ProcessInfo p;
  if (!read_process(pid, p)) return std::nullopt;
  return p.start_ticks;
}

int pidfd_open(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

int pidfd_send_signal(int pidfd, int sig) {
#ifdef SYS_pidfd_send_signal
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
#else
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace

void ignore_sigpipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
  });
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    if (n == 0) return err("write zero");
    data.remove_prefix(static_cast<size_t>(n));
  }
  return ok();
}

// ---- ChildProcess

struct ChildProcess::Shared {
  std::mutex mu;
  bool reaped = false;
  ExitCode code = 0;
};

ChildProcess::ChildProcess(uint32_t pid, Fd in, Fd out, Fd err)
    : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)), shared_(std::make_shared<Shared>()) {}

ChildProcess::~ChildProcess() {
  std::lock_guard lock(shared_->mu);
  if (shared_->reaped) return;
  int st = 0;
  const pid_t w = reap_if_ended(static_cast<pid_t>(pid_), &st);
  if (w == 0) reap_later(static_cast<pid_t>(pid_));
}

Result<std::optional<ExitCode>> ChildProcess::try_wait() {
  std::lock_guard lock(shared_->mu);
  if (shared_->reaped) return std::optional<ExitCode>(shared_->code);
  int st = 0;
  const pid_t w = reap_if_ended(static_cast<pid_t>(pid_), &st);
  if (w == 0) return std::optional<ExitCode>();
  if (w < 0) return os_error(errno);
  shared_->reaped = true;
  shared_->code = exit_code_of(st);
  return std::optional<ExitCode>(shared_->code);
}

Result<ExitCode> ChildProcess::wait() {
  {
    std::lock_guard lock(shared_->mu);
    if (shared_->reaped) return shared_->code;
  }
  // The end is awaited without reaping; the reaping, and the end of what the child left behind,
  // happen under the lock, as in try_wait.
  const int ended = child_ended(static_cast<pid_t>(pid_), true);
  const int e = errno;
  std::lock_guard lock(shared_->mu);
  if (shared_->reaped) return shared_->code;
  if (ended < 0) return os_error(e);
  int st = 0;
  if (reap_if_ended(static_cast<pid_t>(pid_), &st) != static_cast<pid_t>(pid_)) return os_error(errno);
  shared_->reaped = true;
  shared_->code = exit_code_of(st);
  return shared_->code;
}

Status ChildProcess::kill() {
  std::lock_guard lock(shared_->mu);
  if (shared_->reaped) return ok();
  // Not reaped yet, so the id is still this child's (a zombie keeps it).
  if (::kill(static_cast<pid_t>(pid_), SIGKILL) != 0) return os_error(errno);
  return ok();
}

void become_child_subreaper() { (void)::prctl(PR_SET_CHILD_SUBREAPER, 1); }

Result<std::unique_ptr<ChildProcess>> spawn_process(const SpawnOptions& opts) {
  ignore_sigpipe();

  // The parent's ends and the child's ends of the three streams.
  Fd parent[3], child[3];
  const bool piped[3] = {opts.pipe_stdin, opts.pipe_stdout, opts.pipe_stderr};
  for (int i = 0; i < 3; ++i) {
    if (piped[i]) {
      int p[2];
      if (::pipe2(p, O_CLOEXEC) != 0) return os_error(errno);
      // stdin: the child reads p[0]; stdout/stderr: the child writes p[1].
      parent[i].reset(i == 0 ? p[1] : p[0]);
      child[i].reset(i == 0 ? p[0] : p[1]);
      if (i > 0 && opts.output_pipe_bytes > 0) (void)::fcntl(p[0], F_SETPIPE_SZ, opts.output_pipe_bytes);
    } else {
      int n = ::open("/dev/null", O_RDWR | O_CLOEXEC);
      if (n < 0) return os_error(errno);
      child[i].reset(n);
    }
    auto moved = above_std(std::move(child[i]));
    if (!moved) return std::move(moved).take_error();
    child[i] = std::move(*moved);
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* fa;
    posix_spawnattr_t* attr;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(fa);
      posix_spawnattr_destroy(attr);
    }
  } cleanup{&fa, &attr};

  // The checked program file, above 3 first, so that its copy at 3 in the child loses the
  // close-on-exec flag (a copy onto its own number would keep it).
  Fd program_file;
  if (opts.program_fd >= 0) {
    program_file.reset(::fcntl(opts.program_fd, F_DUPFD_CLOEXEC, 4));
    if (!program_file) return os_error(errno);
  }

  int rc = 0;
  for (int i = 0; i < 3 && rc == 0; ++i) rc = posix_spawn_file_actions_adddup2(&fa, child[i].get(), i);
  if (rc == 0 && program_file) rc = posix_spawn_file_actions_adddup2(&fa, program_file.get(), 3);
  // The working folder is entered before the descriptors are closed below, through a copy above 3:
  // the streams and the program file put in place above never take its number.
  Fd cwd_folder;
  if (opts.cwd_fd >= 0) {
    cwd_folder.reset(::fcntl(opts.cwd_fd, F_DUPFD_CLOEXEC, 4));
    if (!cwd_folder) return os_error(errno);
    if (rc == 0) rc = posix_spawn_file_actions_addfchdir_np(&fa, cwd_folder.get());
  }
  // Nothing of ours but the three streams (and the program file) reaches the child, close-on-exec
  // flag or not.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa, program_file ? 4 : 3);
  if (rc == 0 && opts.cwd_fd < 0 && !opts.cwd.empty()) rc = posix_spawn_file_actions_addchdir_np(&fa, opts.cwd.c_str());
  if (rc != 0) return os_error(rc);

  sigset_t empty, defaults;
  sigemptyset(&empty);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(opts.args.size() + 2);
  argv.push_back(const_cast<char*>(opts.program.c_str()));
  for (const auto& a : opts.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Our environment without any mark inherited from whoever started us, with the caller's entries,
  // and the child's own mark.
  std::string mark;
  {
    SpawnMarks& m = spawn_marks();
    std::lock_guard lock(m.mu);
    mark = std::to_string(::getpid()) + "-" + std::to_string(++m.next);
  }
  const std::string mark_entry = std::string(kSpawnMarkName) + mark;
  std::vector<char*> envp;
  auto replaced = [&](std::string_view entry) {
    if (entry.substr(0, kSpawnMarkName.size()) == kSpawnMarkName) return true;
    for (const std::string& e : opts.env)
      if (const size_t eq = e.find('='); eq != std::string::npos && entry.substr(0, eq + 1) == e.substr(0, eq + 1))
        return true;
    return false;
  };
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) envp.push_back(*e);
  for (const std::string& e : opts.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(const_cast<char*>(mark_entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  {
    // Held across the spawn, so that the mark is on record before anything can reap the child.
    SpawnMarks& m = spawn_marks();
    std::lock_guard lock(m.mu);
    rc = program_file ? ::posix_spawn(&pid, "/proc/self/fd/3", &fa, &attr, argv.data(), envp.data())
                      : ::posix_spawnp(&pid, opts.program.c_str(), &fa, &attr, argv.data(), envp.data());
    if (rc == 0) m.by_pid[pid] = mark;
  }
  if (rc != 0) return os_error(rc);
  // child[] close here: the child holds its own copies.
  return std::make_unique<ChildProcess>(static_cast<uint32_t>(pid), std::move(parent[0]), std::move(parent[1]),
                                        std::move(parent[2]));
}

std::optional<std::string> find_program(std::string_view name, std::string_view search_path) {
  auto regular = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string_view::npos) {
    std::string p(name);
    return regular(p) ? std::optional(p) : std::nullopt;
  }
  for (;;) {
    const size_t colon = search_path.find(':');
    std::string_view dir = search_path.substr(0, colon);
    std::string p = dir.empty() ? std::string(name) : std::string(dir) + "/" + std::string(name);
    if (regular(p)) return p;
    if (colon == std::string_view::npos) return std::nullopt;
    search_path.remove_prefix(colon + 1);
  }
}

// ---- the process table

bool read_process(uint32_t pid, ProcessInfo& out) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
  std::string stat;
  if (!read_small(path, stat)) return false;
  // "pid (comm) state ppid ...": the name may hold blanks and parentheses; it ends at the last ')'.
  const size_t open = stat.find('(');
  const size_t close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  std::string comm = stat.substr(open + 1, close - open - 1);
  // The fields after the name, numbered from 3 (state).
  std::vector<std::string_view> f;
  f.reserve(24);
  std::string_view rest(stat);
  rest.remove_prefix(std::min(rest.size(), close + 2));
  while (!rest.empty() && f.size() < 22) {
    size_t sp = rest.find(' ');
    f.push_back(rest.substr(0, sp));
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  if (f.size() < 22) return false;
  auto num = [](std::string_view s) { return std::strtoull(std::string(s).c_str(), nullptr, 10); };
  // f[0] is field 3, so field k is f[k - 3].
  const uint64_t ppid = num(f[1]);
  const uint64_t utime = num(f[11]), stime = num(f[12]);
  const uint64_t start = num(f[19]);
  const uint64_t rss_pages = num(f[21]);

  // The kernel keeps 15 bytes of the name; the program's own first argument tells the rest.
  if (comm.size() >= 15) {
    std::snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
    std::string cmdline;
    if (read_small(path, cmdline) && !cmdline.empty()) {
      std::string first = cmdline.substr(0, cmdline.find('\0'));
      std::string base = first.substr(first.rfind('/') == std::string::npos ? 0 : first.rfind('/') + 1);
      if (base.size() > comm.size() && base.compare(0, comm.size(), comm) == 0) comm = base;
    }
  }
  out.pid = pid;
  out.parent = ppid ? std::optional<uint32_t>(static_cast<uint32_t>(ppid)) : std::nullopt;
  out.name = std::move(comm);
  out.start_ticks = start;
  out.memory_bytes = rss_pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  out.cpu_ticks = utime + stime;
  return true;
}

namespace {
// Fills `fresh` (just read) with its usage figure from `old` (the previous reading of that id).
void carry_usage(const ProcessInfo* old, ProcessInfo& fresh, std::chrono::steady_clock::time_point now) {
  fresh.sampled_at = now;
  fresh.cpu_usage = 0;
  if (!old || old->start_ticks != fresh.start_ticks) return;  // a new process (or a reused id)
  const double secs = std::chrono::duration<double>(now - old->sampled_at).count();
  if (secs <= 0) {
    fresh.cpu_usage = old->cpu_usage;
    return;
  }
  const double used = static_cast<double>(fresh.cpu_ticks >= old->cpu_ticks ? fresh.cpu_ticks - old->cpu_ticks : 0) /
                      static_cast<double>(clock_ticks_per_second());
  fresh.cpu_usage = static_cast<float>(used / secs * 100.0);
}
}  // namespace

bool ProcessTable::refresh(uint32_t pid) {
  ProcessInfo fresh;
  if (!read_process(pid, fresh)) {
    procs_.erase(pid);
    return false;
  }
  auto it = procs_.find(pid);
  carry_usage(it == procs_.end() ? nullptr : &it->second, fresh, std::chrono::steady_clock::now());
  procs_[pid] = std::move(fresh);
  return true;
}

void ProcessTable::refresh(const std::vector<uint32_t>& pids) {
  for (uint32_t p : pids) refresh(p);
}

void ProcessTable::refresh_all() {
  std::map<uint32_t, ProcessInfo> next;
  const auto now = std::chrono::steady_clock::now();
  for_each_process([&](uint32_t pid) {
    ProcessInfo fresh;
    if (!read_process(pid, fresh)) return true;
    auto it = procs_.find(pid);
    carry_usage(it == procs_.end() ? nullptr : &it->second, fresh, now);
    next.emplace(pid, std::move(fresh));
    return true;
  });
  procs_ = std::move(next);
}

const ProcessInfo* ProcessTable::find(uint32_t pid) const {
  auto it = procs_.find(pid);
  return it == procs_.end() ? nullptr : &it->second;
}

bool ProcessTable::kill(uint32_t pid) const {
  const ProcessInfo* p = find(pid);
  if (!p || pid == 0) return false;
  // A process descriptor pins the process: once it is open and the process behind the id is
  // confirmed to be the one read, the signal cannot reach anything else.
  const int pfd = pidfd_open(static_cast<pid_t>(pid));
  if (pfd < 0 && errno != ENOSYS) return false;
  auto start = read_start_ticks(pid);
  bool done = false;
  if (start && *start == p->start_ticks) {
    if (pfd >= 0) done = pidfd_send_signal(pfd, SIGKILL) == 0;
    else done = ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  }
  if (pfd >= 0) ::close(pfd);
  return done;
}

const std::string& boot_id() {
  static const std::string id = [] {
    std::string text;
    if (!read_small("/proc/sys/kernel/random/boot_id", text)) return std::string();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
  }();
  return id;
}

uint64_t boot_ticks_now() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  const auto hz = static_cast<uint64_t>(clock_ticks_per_second());
  // As the kernel turns a start time into ticks: truncated.
  return static_cast<uint64_t>(ts.tv_sec) * hz + static_cast<uint64_t>(ts.tv_nsec) * hz / 1000000000u;
}

std::optional<std::string> read_cmdline(uint32_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%u/cmdline", pid);
  std::string text;
  if (!read_small(path, text)) return std::nullopt;
  return text;
}

bool signal_checked(uint32_t pid, int sig, const std::function<bool()>& still_it) {
  if (pid == 0) return false;
  const int pfd = pidfd_open(static_cast<pid_t>(pid));
  if (pfd < 0 && errno != ENOSYS) return false;
  bool done = false;
  if (still_it()) {
    if (pfd >= 0) done = pidfd_send_signal(pfd, sig) == 0;
    else done = ::kill(static_cast<pid_t>(pid), sig) == 0;
  }
  if (pfd >= 0) ::close(pfd);
  return done;
}

double process_start_unix(const ProcessInfo& p) {
  return static_cast<double>(boot_time_unix()) +
         static_cast<double>(p.start_ticks) / static_cast<double>(clock_ticks_per_second());
}

uint32_t follow_descendants(const std::map<uint32_t, ProcessInfo>& processes, uint32_t pid,
                            const std::function<bool(const ProcessInfo&)>& pick) {
  std::set<uint32_t> visited{pid};
  uint32_t current = pid;
  for (;;) {
    const ProcessInfo* next = nullptr;
    for (const auto& [id, info] : processes) {
      if (info.parent && *info.parent == current && pick(info)) {
        next = &info;
        break;
      }
    }
    if (!next || !visited.insert(next->pid).second) return current;
    current = next->pid;
  }
}

}  // namespace kw

namespace kw {

Status mark_executable(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return err(os_error_text(errno));
  const mode_t runnable = st.st_mode | ((st.st_mode & (S_IRUSR | S_IRGRP | S_IROTH)) >> 2);
  if (runnable != st.st_mode && ::chmod(path.c_str(), runnable & 07777) != 0) return err(os_error_text(errno));
  return ok();
}

}  // namespace kw
