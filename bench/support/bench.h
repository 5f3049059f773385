#pragma once
// What the benches that run the programs as child processes share: starting a child with fresh
// data folders, stopping it, reading its CPU time and memory from /proc, and loopback HTTP calls
// to the test host. A failure ends the bench with status 2, after killing every child it started
// and removing its temporary folder.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace bench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline const char* g_name = "bench";
// What a failure must not leave behind: the children still running and the temporary folder.
inline std::vector<pid_t> g_started;
inline fs::path g_tmp;

inline std::vector<pid_t> children_of(pid_t pid);

// Kills every process below `pid` (the game servers a core started), deepest first.
inline void kill_descendants(pid_t pid) {
  for (pid_t c : children_of(pid)) {
    kill_descendants(c);
    ::kill(c, SIGKILL);
  }
}

[[noreturn]] inline void fail(const std::string& why) {
  std::fprintf(stderr, "%s bench: %s\n", g_name, why.c_str());
  for (pid_t pid : g_started) kill_descendants(pid);
  for (pid_t pid : g_started) {
    int st;
    if (::waitpid(pid, &st, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
    }
  }
  std::error_code ec;
  if (!g_tmp.empty()) fs::remove_all(g_tmp, ec);
  std::exit(2);
}

inline double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// A new temporary folder for the whole run, removed by `fail` and by the caller at the end.
inline fs::path make_temp_folder(const char* name) {
  std::string tmpl = std::string("/tmp/kw-bench-") + name + ".XXXXXX";
  if (!::mkdtemp(tmpl.data())) fail("cannot create a temporary folder");
  g_name = name;
  g_tmp = tmpl;
  return g_tmp;
}

// The build folder: this bench runs from build/bench/.
inline fs::path build_folder() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the nearest-rank percentile `p` (0..100) of `v` (sorted here).
inline double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t rank = static_cast<size_t>(p / 100.0 * double(v.size()) + 0.999999);
  return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

// ---- children

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, when piped
  fs::path log;  // its standard error (and output, when not piped)
  bool reaped = false;
  int status = 0;
};

// Makes `bin`/java: the Java on `path`, run without its performance data, which a JVM otherwise
// keeps in a folder of the system's shared temporary folder that outlives it (the same wrapper as
// scripts/java-without-perf-data.sh). False when `path` has no Java.
inline bool java_without_perf_data(const fs::path& bin, std::string_view path) {
  while (!path.empty()) {
    const size_t colon = path.find(':');
    const std::string_view dir = path.substr(0, colon);
    path = colon == std::string_view::npos ? std::string_view() : path.substr(colon + 1);
    if (dir.empty()) continue;
    const fs::path candidate = fs::path(dir) / "java";
    if (::access(candidate.c_str(), X_OK) != 0 || fs::is_directory(candidate)) continue;
    std::error_code ec;
    const fs::path real = fs::canonical(candidate, ec);
    if (ec) continue;
    std::string quoted = "'";
    for (char c : real.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    fs::create_directories(bin);
    std::ofstream(bin / "java") << "#!/bin/bash\nexec -a \"$0\" " << quoted << " -XX:-UsePerfData \"$@\"\n";
    ::chmod((bin / "java").c_str(), 0755);
    return true;
  }
  return false;
}

// The environment of a child: ours without a display, a session bus or the user's folders, with
// HOME and the XDG folders under `root`, a Java that keeps no performance data first on PATH (the
// servers a child starts run the Java on PATH), and `extra` (NAME=VALUE) in place of any of these.
// A PATH in `extra` gets that Java put before it too. Each name is given once: a child reads the
// first of two, so a second PATH would be ignored.
inline std::vector<std::string> child_environment(const fs::path& root, const std::vector<std::string>& extra = {}) {
  static const char* const dropped[] = {
      "DISPLAY",         "WAYLAND_DISPLAY",   "DBUS_SESSION_BUS_ADDRESS", "HOME",
      "XDG_DATA_HOME",   "XDG_CACHE_HOME",    "XDG_CONFIG_HOME",          "XDG_STATE_HOME",
      "XDG_RUNTIME_DIR", "KETTLEWAY_HEADLESS"};
  const auto name_of = [](std::string_view kv) { return kv.substr(0, kv.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    bool drop = false;
    for (const char* d : dropped) drop = drop || name_of(kv) == d;
    if (!drop) env.emplace_back(kv);
  }
  const std::pair<const char*, const char*> folders[] = {{"HOME", "home"},
                                                         {"XDG_DATA_HOME", "home/.local/share"},
                                                         {"XDG_CACHE_HOME", "home/.cache"},
                                                         {"XDG_CONFIG_HOME", "home/.config"},
                                                         {"XDG_STATE_HOME", "home/.local/state"},
                                                         {"XDG_RUNTIME_DIR", "run"}};
  for (auto [var, sub] : folders) {
    fs::create_directories(root / sub);
    env.push_back(std::string(var) + "=" + (root / sub).string());
  }
  ::chmod((root / "run").c_str(), 0700);
  for (const auto& x : extra) {
    std::erase_if(env, [&](const std::string& e) { return name_of(e) == name_of(x); });
    env.push_back(x);
  }
  const auto path = std::find_if(env.begin(), env.end(), [&](const std::string& e) { return name_of(e) == "PATH"; });
  if (path != env.end() && java_without_perf_data(root / "bin", std::string_view(*path).substr(5)))
    *path = "PATH=" + (root / "bin").string() + ":" + path->substr(5);
  return env;
}

inline Child spawn_child(const fs::path& program, const std::vector<std::string>& args, const fs::path& root,
                         bool pipe_out, const std::vector<std::string>& extra_env = {}) {
  Child c;
  c.log = root / "output.log";
  std::vector<std::string> env = child_environment(root, extra_env);
  std::vector<char*> argv{const_cast<char*>(program.c_str())}, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int logfd = ::open(c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (logfd < 0) fail("cannot create " + c.log.string());
  int pipefd[2] = {-1, -1};
  if (pipe_out && ::pipe2(pipefd, O_CLOEXEC) != 0) fail("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipe_out ? pipefd[1] : logfd, 1);
  posix_spawn_file_actions_adddup2(&fa, logfd, 2);
  int rc = posix_spawn(&c.pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(logfd);
  if (pipe_out) {
    ::close(pipefd[1]);
    c.out = pipefd[0];
  }
  if (rc != 0) fail("cannot start " + program.string() + ": " + std::strerror(rc));
  g_started.push_back(c.pid);
  return c;
}

inline bool alive(Child& c) {
  if (c.reaped) return false;
  if (::waitpid(c.pid, &c.status, WNOHANG) == c.pid) c.reaped = true;
  return !c.reaped;
}

inline std::string describe_end(const Child& c) {
  if (WIFEXITED(c.status)) return "exit " + std::to_string(WEXITSTATUS(c.status));
  if (WIFSIGNALED(c.status)) return std::string("signal ") + ::strsignal(WTERMSIG(c.status));
  return "?";
}

// SIGTERM, up to 10 s for the program to end by itself, then SIGKILL. Answers how it ended and
// how long the stop took.
inline std::string stop_child(Child& c) {
  if (c.out >= 0) ::close(c.out);
  c.out = -1;
  if (!alive(c)) return "had already ended (" + describe_end(c) + ")";
  const auto t0 = Clock::now();
  ::kill(c.pid, SIGTERM);
  while (alive(c) && ms_since(t0) < 10000) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string how = "SIGTERM";
  if (!c.reaped) {
    ::kill(c.pid, SIGKILL);
    ::waitpid(c.pid, &c.status, 0);
    c.reaped = true;
    how = "SIGTERM ignored for 10 s, SIGKILL";
  }
  char took[64];
  std::snprintf(took, sizeof took, " in %.0f ms", ms_since(t0));
  return how + took + " (" + describe_end(c) + ")";
}

// ---- /proc

struct Usage {
  long ticks = 0;  // utime + stime of the whole process
  double rss_mb = 0, anon_mb = 0, file_mb = 0;
  long threads = 0;
};

inline std::optional<Usage> read_usage(pid_t pid) {
  Usage u;
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  auto close_paren = stat.rfind(')');
  if (close_paren == std::string::npos) return std::nullopt;
  // After "pid (comm)": field 3 is the state; utime and stime are fields 14 and 15.
  std::istringstream fields(stat.substr(close_paren + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && (fields >> f); ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) stime = std::atol(f.c_str());
  }
  u.ticks = utime + stime;
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  bool have_rss = false;
  while (std::getline(status, line)) {
    auto kb = [&](const char* key) -> std::optional<double> {
      size_t n = std::strlen(key);
      if (line.compare(0, n, key) != 0) return std::nullopt;
      return std::atof(line.c_str() + n) / 1024.0;
    };
    if (auto v = kb("VmRSS:")) u.rss_mb = *v, have_rss = true;
    else if (auto v = kb("RssAnon:")) u.anon_mb = *v;
    else if (auto v = kb("RssFile:")) u.file_mb = *v;
    else if (line.rfind("Threads:", 0) == 0) u.threads = std::atol(line.c_str() + 8);
  }
  if (!have_rss) return std::nullopt;  // gone, or a zombie
  return u;
}

// The processes whose parent is `pid`.
inline std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  std::istringstream ids(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
  for (pid_t c; ids >> c;) out.push_back(c);
  return out;
}

// ---- the test host

// The first line a child prints (the test host's "http://127.0.0.1:PORT TOKEN"). Empty when it
// ends first or does not print one within 60 s.
inline std::string read_first_line(Child& c) {
  std::string line;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 60000) {
    pollfd p{c.out, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char ch;
    ssize_t n = ::read(c.out, &ch, 1);
    if (n <= 0) return {};
    if (ch == '\n') return line;
    line += ch;
  }
  return {};
}

struct HostAddress {
  unsigned short port = 0;
  std::string token;
};

// Reads the address the test host prints when it is ready.
inline HostAddress read_host_address(Child& host) {
  std::string first = read_first_line(host);
  unsigned port = 0;
  char token[129] = {};
  if (first.empty() || std::sscanf(first.c_str(), "http://127.0.0.1:%u %128s", &port, token) != 2 || port == 0 ||
      port > 65535)
    fail("the test host did not print its address; its output:\n" + read_file(host.log));
  return {static_cast<unsigned short>(port), token};
}

inline int connect_loopback(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::string ipc_request(const HostAddress& host, std::string_view command, std::string_view body,
                               bool keep_alive) {
  std::string req = "POST /ipc/" + std::string(command) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                    host.token +
                    "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                    (keep_alive ? "\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  req += body;
  return req;
}

struct Reply {
  int status = 0;
  std::string body;
};

// One POST over a fresh loopback connection; none when no answer came.
inline std::optional<Reply> post(const HostAddress& host, std::string_view command, std::string_view body) {
  int fd = connect_loopback(host.port);
  if (fd < 0) return std::nullopt;
  std::string req = ipc_request(host, command, body, false), res;
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) res.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  auto head_end = res.find("\r\n\r\n");
  if (res.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  return Reply{std::atoi(res.c_str() + 9), res.substr(head_end + 4)};
}

// Calls over one kept-alive loopback connection, as a page's fetches go: each answer is read whole
// (by its Content-Length) before the next call is sent.
class Connection {
 public:
  explicit Connection(HostAddress host) : host_(std::move(host)) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // The answer; none when the connection failed (it is opened anew on the next call).
  std::optional<Reply> call(std::string_view command, std::string_view body) {
    if (fd_ < 0) fd_ = connect_loopback(host_.port);
    if (fd_ < 0) return std::nullopt;
    std::string req = ipc_request(host_, command, body, true);
    if (::send(fd_, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return broken();
    buf_.clear();
    size_t head_end;
    while ((head_end = buf_.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return broken();
    if (buf_.rfind("HTTP/1.1 ", 0) != 0) return broken();
    Reply r{std::atoi(buf_.c_str() + 9), {}};
    size_t length = 0;
    std::string head = buf_.substr(0, head_end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (auto at = head.find("\r\ncontent-length:"); at != std::string::npos)
      length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    while (buf_.size() < head_end + 4 + length)
      if (!receive()) return broken();
    r.body = buf_.substr(head_end + 4, length);
    return r;
  }

 private:
  bool receive() {
    char chunk[65536];
    ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buf_.append(chunk, static_cast<size_t>(n));
    return true;
  }
  std::optional<Reply> broken() {
    ::close(fd_);
    fd_ = -1;
    return std::nullopt;
  }

  HostAddress host_;
  int fd_ = -1;
  std::string buf_;
};

}  // namespace bench
