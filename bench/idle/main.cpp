// Idle cost of the headless program, each measured as a real child process with fresh data
// folders (HOME and every XDG folder in a temporary folder), no display and no session bus:
//
// - `kettleway --headless` (the desktop program, next to this bench's folder): with no display it
//   runs windowless, and set-up starts its background tasks, so its idle CPU is that of the real
//   loops. It answers no command from outside (the page inside the web view is its only caller), so
//   it gives no first-answer time.
// - `kettleway-test-host`: the same core and dispatcher over loopback HTTP, but without set-up (no
//   background tasks). The time from its spawn to the first answered command (`POST
//   /ipc/get_known_servers`) is measured here.
//
// Each runs idle for 60 s (KW_IDLE_SECONDS overrides) after its start-up has settled; then its RSS
// (VmRSS) and the CPU time it spent in the window (utime + stime, as % of one core) are read from
// /proc, and it is stopped with SIGTERM.
// Last line: rss_mb=X cpu_percent=Y first_answer_ms=Z
// (rss_mb and cpu_percent of `kettleway --headless`, or of the test host when the desktop program
// was not built; first_answer_ms of the test host). Exit status: 0 goals met, 1 a goal missed, 2 a
// figure could not be measured.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kRssGoalMb = 40;
constexpr double kCpuGoalPercent = 0.2;

// What a failure must not leave behind: the children still running and the temporary folder.
std::vector<pid_t> g_started;
fs::path g_tmp;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "idle bench: %s\n", why.c_str());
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

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// ---- children

struct Child {
  pid_t pid = -1;
  int out = -1;  // the read end of its standard output, when piped
  fs::path log;  // its standard error (and output, when not piped)
  bool reaped = false;
  int status = 0;
};

// The environment of a child: ours without a display, a session bus or the user's folders, with
// HOME and the XDG folders under `root`.
std::vector<std::string> child_environment(const fs::path& root) {
  static const char* const dropped[] = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME",
                                        "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                        "XDG_RUNTIME_DIR", "KETTLEWAY_HEADLESS"};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    std::string_view key = kv.substr(0, kv.find('='));
    bool drop = false;
    for (const char* d : dropped) drop = drop || key == d;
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
  return env;
}

Child spawn_child(const fs::path& program, const std::vector<std::string>& args, const fs::path& root, bool pipe_out) {
  Child c;
  c.log = root / "output.log";
  std::vector<std::string> env = child_environment(root);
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

bool alive(Child& c) {
  if (c.reaped) return false;
  if (::waitpid(c.pid, &c.status, WNOHANG) == c.pid) c.reaped = true;
  return !c.reaped;
}

std::string describe_end(const Child& c) {
  if (WIFEXITED(c.status)) return "exit " + std::to_string(WEXITSTATUS(c.status));
  if (WIFSIGNALED(c.status)) return std::string("signal ") + ::strsignal(WTERMSIG(c.status));
  return "?";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// SIGTERM, up to 10 s for the program to end by itself, then SIGKILL. Answers how it ended and
// how long the stop took.
std::string stop_child(Child& c) {
  if (c.out >= 0) ::close(c.out);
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

std::optional<Usage> read_usage(pid_t pid) {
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

// Waits until the start-up is over: no CPU time spent for 500 ms running (at most 20 s).
void wait_settled(Child& c) {
  const auto t0 = Clock::now();
  long last = -1;
  while (alive(c) && ms_since(t0) < 20000) {
    auto u = read_usage(c.pid);
    if (!u) return;
    if (u->ticks == last) return;
    last = u->ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
}

// ---- the test host's first answer

// The first line the host prints: "http://127.0.0.1:PORT TOKEN". Empty when it ends first or does
// not print it within 30 s.
std::string read_first_line(Child& c) {
  std::string line;
  const auto t0 = Clock::now();
  while (ms_since(t0) < 30000) {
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

// One POST over a fresh loopback connection; answers the status line and the body, or none when
// no answer came.
std::optional<std::pair<std::string, std::string>> post(unsigned short port, const std::string& path,
                                                        const std::string& token, const std::string& body) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string res;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(req.size())) {
      char buf[4096];
      ssize_t n;
      while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) res.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  auto eol = res.find("\r\n");
  auto head_end = res.find("\r\n\r\n");
  if (eol == std::string::npos || head_end == std::string::npos) return std::nullopt;
  return std::make_pair(res.substr(0, eol), res.substr(head_end + 4));
}

// Spawns the test host and answers the milliseconds from the spawn to its first answered command;
// `address_ms` gets those to the printing of its address.
double start_test_host(const fs::path& program, const fs::path& root, Child& host, double& address_ms) {
  const auto t0 = Clock::now();
  host = spawn_child(program, {"--data-dir", (root / "data").string(), "--memory-secrets"}, root, true);
  std::string first = read_first_line(host);
  address_ms = ms_since(t0);
  unsigned port = 0;
  char token[129] = {};
  if (first.empty() || std::sscanf(first.c_str(), "http://127.0.0.1:%u %128s", &port, token) != 2 || port == 0 ||
      port > 65535)
    fail("the test host did not print its address; its output:\n" + read_file(host.log));
  while (ms_since(t0) < 30000) {
    auto r = post(static_cast<unsigned short>(port), "/ipc/get_known_servers", token, "{}");
    if (r && r->first.find(" 200 ") != std::string::npos) {
      double took = ms_since(t0);
      if (r->second != "[]") fail("unexpected answer to get_known_servers: " + r->second);
      return took;
    }
    if (!alive(host)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fail("the test host answered no command; its output:\n" + read_file(host.log));
}

struct Figures {
  Usage end;
  double cpu_percent = 0;
  std::string stopped;
};

std::string describe(const char* name, const Figures& f) {
  char line[256];
  std::snprintf(line, sizeof line, "%s: rss_mb=%.1f (anon %.1f, file %.1f) threads=%ld cpu_percent=%.3f", name,
                f.end.rss_mb, f.end.anon_mb, f.end.file_mb, f.end.threads, f.cpu_percent);
  return line;
}

const char* verdict(bool met) { return met ? "met" : "MISSED"; }

}  // namespace

int main() {
  double idle_seconds = 60;
  if (const char* v = std::getenv("KW_IDLE_SECONDS")) {
    char* end = nullptr;
    idle_seconds = std::strtod(v, &end);
    if (!end || *end || !(idle_seconds > 0)) fail(std::string("KW_IDLE_SECONDS must be a positive number, not ") + v);
  }
  std::error_code ec;
  const fs::path build = fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
  const fs::path host_program = build / "kettleway-test-host";
  const fs::path desktop_program = build / "kettleway";
  if (!fs::exists(host_program)) fail(host_program.string() + " is missing: build the target kettleway-test-host");
  const bool have_desktop = fs::exists(desktop_program);

  char tmpl[] = "/tmp/kw-bench-idle.XXXXXX";
  if (!::mkdtemp(tmpl)) fail("cannot create a temporary folder");
  const fs::path tmp = tmpl;
  g_tmp = tmp;

  // The test host first, alone, for its first-answer time; then the desktop program. Both idle
  // through the same window once each has settled.
  Child host;
  double address_ms = 0;
  const double first_answer_ms = start_test_host(host_program, tmp / "test-host", host, address_ms);
  Child desktop;
  if (have_desktop) desktop = spawn_child(desktop_program, {"--headless"}, tmp / "desktop", false);
  wait_settled(host);
  if (have_desktop) wait_settled(desktop);
  if (have_desktop && !alive(desktop))
    fail("kettleway --headless ended during its start (" + describe_end(desktop) + "); its output:\n" +
         read_file(desktop.log));

  const long hz = ::sysconf(_SC_CLK_TCK);
  auto begin_host = read_usage(host.pid);
  auto begin_desktop = have_desktop ? read_usage(desktop.pid) : std::optional<Usage>();
  const auto window_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idle_seconds));
  const double window_s = ms_since(window_start) / 1000.0;
  auto end_host = read_usage(host.pid);
  auto end_desktop = have_desktop ? read_usage(desktop.pid) : std::optional<Usage>();

  auto figures = [&](const std::optional<Usage>& b, const std::optional<Usage>& e, const char* name) {
    if (!b || !e) fail(std::string(name) + " ended during the idle window");
    Figures f;
    f.end = *e;
    f.cpu_percent = 100.0 * double(e->ticks - b->ticks) / double(hz) / window_s;
    return f;
  };
  Figures host_fig = figures(begin_host, end_host, "kettleway-test-host");
  Figures desktop_fig;
  if (have_desktop) desktop_fig = figures(begin_desktop, end_desktop, "kettleway --headless");
  host_fig.stopped = stop_child(host);
  if (have_desktop) desktop_fig.stopped = stop_child(desktop);
  const std::string desktop_output = have_desktop ? read_file(desktop.log) : "";
  fs::remove_all(tmp, ec);

  std::printf("idle window %.1f s after start-up settled; fresh HOME and XDG folders, no display, no session bus\n",
              window_s);
  std::printf("%s first_answer_ms=%.1f (address printed at %.1f ms; no background tasks: the test host runs no "
              "set-up); stopped: %s\n",
              describe("kettleway-test-host", host_fig).c_str(), first_answer_ms, address_ms, host_fig.stopped.c_str());
  if (have_desktop) {
    const bool windowless = desktop_output.find("running without a window") != std::string::npos;
    std::printf("%s (windowless: %s, background tasks running; no outside command route); stopped: %s\n",
                describe("kettleway --headless", desktop_fig).c_str(), windowless ? "yes" : "NO",
                desktop_fig.stopped.c_str());
    if (!windowless) fail("kettleway --headless did not run windowless; its output:\n" + desktop_output);
  } else {
    std::printf("kettleway --headless: not built (-DKW_BUILD_WINDOW=OFF); the figures below are the test host's\n");
  }
  const Figures& main_fig = have_desktop ? desktop_fig : host_fig;
  const bool rss_met = main_fig.end.rss_mb <= kRssGoalMb;
  const bool cpu_met = main_fig.cpu_percent <= kCpuGoalPercent;
  std::printf("goals (%s): rss_mb <= %.0f %s, cpu_percent <= %.1f %s; first_answer_ms is the test host's\n",
              have_desktop ? "kettleway --headless" : "kettleway-test-host", kRssGoalMb, verdict(rss_met),
              kCpuGoalPercent, verdict(cpu_met));
  if (have_desktop)
    std::printf("goals (kettleway-test-host): rss_mb <= %.0f %s, cpu_percent <= %.1f %s\n", kRssGoalMb,
                verdict(host_fig.end.rss_mb <= kRssGoalMb), kCpuGoalPercent,
                verdict(host_fig.cpu_percent <= kCpuGoalPercent));
  std::printf("rss_mb=%.1f cpu_percent=%.3f first_answer_ms=%.1f\n", main_fig.end.rss_mb, main_fig.cpu_percent,
              first_answer_ms);
  return rss_met && cpu_met ? 0 : 1;
}
