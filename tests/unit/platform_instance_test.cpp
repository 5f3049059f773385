// Single instance over a real Unix socket (the launch and the program that holds it in one process,
// or in two), and the shutdown on a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/app.h"
#include "platform/shutdown.h"
#include "platform/single_instance.h"
#include "server_process/shutdown.h"
#include "support/files.h"
#include "support/killed_child.h"
#include "support/run_task.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kw {
namespace {

using namespace std::chrono_literals;

class Launches {
 public:
  void add(Launch l) {
    std::lock_guard lock(mu_);
    got_.push_back(std::move(l));
    cv_.notify_all();
  }
  std::vector<Launch> wait_for(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Launch> got_;
};

TEST(SingleInstance, TheFirstListensALaterOneHandsOverItsLaunch) {
  test::TempDir dir;
  const auto sock = dir / "com.talmo.kettleway.sock";
  auto first = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(first->primary);
  Launches launches;
  first->primary->start([&](Launch l) { launches.add(std::move(l)); });

  const Launch second{{"kettleway", "kettleway://connect?state=\xc3\xa9 x"}, (dir / "some dir").string()};
  auto claim = claim_single_instance(sock, second);
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(claim->handed_over);
  EXPECT_FALSE(claim->primary);
  auto got = launches.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, second.argv);
  EXPECT_EQ(got[0].cwd, second.cwd);

  // After the first one ends, the next launch becomes the first instance.
  first->primary->stop();
  EXPECT_FALSE(std::filesystem::exists(sock));
  auto next = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(next->primary);
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  test::TempDir dir;
  const auto sock = dir / "com.talmo.kettleway.sock";
  // A socket file nobody listens on, as an instance that was killed leaves it.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, sock.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  ASSERT_TRUE(std::filesystem::exists(sock));

  auto claim = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(claim->primary);
  EXPECT_FALSE(claim->handed_over);
}

// Run only by HolderProcess: holds the socket named by its argument and takes launches until killed.
TEST(SingleInstanceChild, Holder) {
  auto path = test::child_argument("--kw-holder=");
  if (!path) GTEST_SKIP() << "run by SingleInstance.ALaunchNamesTheHolderByItsPid";
  auto claim = claim_single_instance(*path, {{"kettleway"}, "/"});
  ASSERT_TRUE(claim.ok() && claim->primary) << (claim.ok() ? claim->handover_error : claim.error());
  claim->primary->start([](Launch) {});
  // The process the tests run in is a child of the one started (tests/unit/support/main.cpp).
  test::child_says("holding " + std::to_string(::getpid()));
  for (;;) ::pause();
}

// A program of this user in a process of its own (this test program started again) that holds the
// socket at `path`: it takes launches, or, stopped (SIGSTOP), takes none. Killed when it goes.
class HolderProcess {
 public:
  explicit HolderProcess(const std::filesystem::path& path) {
    auto spawned = test::spawn_child("SingleInstanceChild.Holder", "--kw-holder=" + path.string());
    if (!spawned) throw std::runtime_error(spawned.error());
    child_ = std::move(*spawned);
    out_ = child_->take_stdout();
    std::string said;
    const bool up = test::killed_child_detail::read_until_line(out_.get(), said, "holding ", 60s) &&
                    test::killed_child_detail::read_until_line(out_.get(), said, "\n", 60s);
    if (up) pid_ = static_cast<pid_t>(std::atol(said.c_str() + said.find("holding ") + 8));
    if (pid_ <= 0) throw std::runtime_error("the holder did not start: " + said);
  }
  ~HolderProcess() {
    ::kill(pid_, SIGKILL);
    (void)child_->wait();
  }
  pid_t pid() const { return pid_; }

 private:
  std::unique_ptr<ChildProcess> child_;
  Fd out_;
  pid_t pid_ = 0;
};

// A launch names the program that holds the socket by that program's pid, never its own: the one
// it was handed to, and the one that never answered (stopped), with how to resume or end it.
TEST(SingleInstance, ALaunchNamesTheHolderByItsPid) {
  test::TempDir dir;
  const auto sock = dir / "s.sock";
  HolderProcess holder(sock);
  const std::string pid = std::to_string(holder.pid());
  auto claim = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_TRUE(claim->handed_over) << claim->handover_error;
  EXPECT_EQ(claim->holder_pid, holder.pid());
  auto handed = hand_launch_to(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(handed.ok()) << handed.error();
  EXPECT_EQ(*handed, holder.pid());

  ::kill(holder.pid(), SIGSTOP);
  ASSERT_TRUE(test::wait_until([&] { return test::is_stopped(holder.pid()); })) << "the holder was never stopped";
  claim = claim_single_instance(sock, {{"kettleway"}, "/"});
  ::kill(holder.pid(), SIGCONT);
  ASSERT_TRUE(claim.ok()) << claim.error();
  EXPECT_FALSE(claim->handed_over);
  for (const std::string& words : {"(pid " + pid + ") did not answer", "kill -CONT " + pid, "kill " + pid + " ends it"})
    EXPECT_NE(claim->handover_error.find(words), std::string::npos) << words << " in: " << claim->handover_error;
}

// Connections that send nothing (a client that went quiet, or one that is not a launch at all) hold
// up no launch: the program takes the next one meanwhile, and drops the quiet ones in their time.
TEST(SingleInstance, QuietConnectionsHoldUpNoLaunch) {
  test::TempDir dir;
  const auto sock = dir / "s.sock";
  auto first = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(first.ok() && first->primary);
  Launches launches;
  first->primary->start([&](Launch l) { launches.add(std::move(l)); });
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  std::vector<int> quiet;
  for (int i = 0; i < 3; ++i) {
    quiet.push_back(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::connect(quiet.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
  }
  const Launch second{{"kettleway", "kettleway://connect?state=q"}, "/"};
  auto claim = claim_single_instance(sock, second);
  ASSERT_TRUE(claim.ok()) << claim.error();
  ASSERT_TRUE(claim->handed_over) << claim->handover_error;
  auto got = launches.wait_for(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].argv, second.argv);
  // Each quiet one is closed unanswered once its time is up.
  for (int fd : quiet) {
    char c;
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 60000), 1);
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
  }
}

// Runs `body` on a thread of its own and answers whether it ended within `limit`; when it did not,
// `unblock` is called before the thread is joined.
bool ends_within(std::chrono::seconds limit, const std::function<void()>& body, const std::function<void()>& unblock) {
  std::promise<void> ended;
  auto ended_future = ended.get_future();
  std::thread t([&] {
    body();
    ended.set_value();
  });
  const bool in_time = ended_future.wait_for(limit) == std::future_status::ready;
  if (!in_time) unblock();
  t.join();
  return in_time;
}

// A program that takes no connection off its socket's queue (one that is stopped or hung), with the
// queue already full: listening with the least backlog, the test's own connections fill it.
struct FullListener {
  int fd = -1;
  std::vector<int> queued;
  explicit FullListener(const std::filesystem::path& path) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 0) != 0)
      throw std::runtime_error("listen: " + std::string(std::strerror(errno)));
    for (;;) {
      const int c = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(c);
        break;
      }
      queued.push_back(c);
    }
  }
  // Closing the listener wakes whatever still waits to connect to it.
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  ~FullListener() {
    close();
    for (int c : queued) ::close(c);
  }
};

// Many launches at once while the running program is stopped: each ends, with words, whether it
// got into the program's queue (and waited for an answer) or found the queue full.
TEST(SingleInstance, EveryLaunchToAStoppedProgramEndsWithWords) {
  test::TempDir dir;
  const auto sock = dir / "s.sock";
  auto first = claim_single_instance(sock, {{"kettleway"}, "/"});
  ASSERT_TRUE(first.ok() && first->primary);
  constexpr size_t kLaunches = 24;  // more than the program's queue holds
  std::vector<std::string> said(kLaunches);
  std::vector<std::thread> launches;
  const bool ended = ends_within(
      120s,
      [&] {
        for (size_t i = 0; i < kLaunches; ++i)
          launches.emplace_back([&said, &sock, i] {
            auto claim = claim_single_instance(sock, {{"kettleway"}, "/"});
            said[i] = !claim.ok()          ? "error: " + claim.error()
                      : claim->handed_over ? "handed over"
                                           : claim->handover_error;
          });
        for (auto& t : launches) t.join();
      },
      [&] { first->primary->stop(); });
  ASSERT_TRUE(ended) << "launches were still waiting after 120 s";
  for (const std::string& s : said)
    EXPECT_TRUE(s.find("did not answer") != std::string::npos ||
                s.find("queue of launches is full") != std::string::npos)
        << s;
}

// Whether the thread `tid` of this process is asleep in a pause of its own (nanosleep): a launch
// does that only between two tries, never while it looks.
bool pausing(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long nr = -1;
  return (in >> nr) && (nr == SYS_nanosleep || nr == SYS_clock_nanosleep);
}

// A launch that finds the running program's queue full waits for room without the lock that keeps
// two launches from taking the socket at once: other launches look meanwhile.
TEST(SingleInstance, ALaunchWaitingOnAFullQueueHoldsNoLock) {
  test::TempDir dir;
  const auto sock = dir / "s.sock";
  FullListener holder(sock);
  std::atomic<pid_t> tid{0};
  std::thread waiting([&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    (void)claim_single_instance(sock, {{"kettleway"}, "/"});
  });
  ASSERT_TRUE(test::wait_until([&] { return tid != 0 && pausing(tid); })) << "the launch never waited";
  const int lock = ::open((dir / "s.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0) << std::strerror(errno);
  EXPECT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0) << "the waiting launch holds the lock: " << std::strerror(errno);
  ::close(lock);
  holder.close();
  waiting.join();
}

// A launch handed to the program a data folder's lock names, whose queue is full, ends the
// hand-over with words that name the socket (`other_user`: the socket belongs to another user).
void expect_hand_over_ends_with(bool other_user, const std::string& words) {
  test::TempDir dir;
  const auto sock = dir / "holder.sock";
  FullListener holder(sock);
  if (other_user) ASSERT_EQ(::chown(sock.c_str(), 65534, 65534), 0) << std::strerror(errno);
  std::string error = "handed over";
  const bool ended = ends_within(
      60s,
      [&] {
        if (auto handed = hand_launch_to(sock, {{"kettleway"}, "/"}); !handed) error = handed.error();
      },
      [&] { holder.close(); });
  EXPECT_TRUE(ended) << "the hand-over was still waiting after 60 s";
  EXPECT_NE(error.find(words), std::string::npos) << error;
  EXPECT_NE(error.find(sock.string()), std::string::npos) << error;
}

TEST(SingleInstance, AHandOverToANamedSocketEndsWithWords) {
  expect_hand_over_ends_with(false, "queue of launches is full");
}

// Never connected to, however full its queue.
TEST(SingleInstance, AHandOverToAnotherUsersSocketIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
  expect_hand_over_ends_with(true, "belongs to another user");
}

// The socket is in the runtime folder only where that is a private folder of this user reached
// through no other user's link, whatever the form of its path; else in a private folder of this
// user in its place, made once (one in the user's home where another user took the one beside the
// runtime folders); one that others may enter is refused.
TEST(SingleInstance, SocketPathFollowsTheRuntimeFolder) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path run = dir / "run", parent = dir / "parent", home = dir / "home";
  for (const fs::path& f : {run, parent, home}) fs::create_directories(f);
  fs::permissions(run, fs::perms::owner_all);
  fs::permissions(parent, fs::perms::all | fs::perms::sticky_bit);
  const std::string name = "com.talmo.kettleway.sock";
  auto socket_in = [&](const std::string& runtime) {
    auto p = single_instance_socket_path("com.talmo.kettleway", RuntimePlaces{runtime, parent, home});
    return p ? *p : fs::path(p.error());
  };
  EXPECT_EQ(socket_in(run.string()), run / name);
  EXPECT_EQ(socket_in(run.string() + "/"), run / name);
  EXPECT_TRUE(fs::is_empty(parent));

  const auto private_dir = parent / ("kettleway-runtime-" + std::to_string(::geteuid()));
  for (const std::string& runtime : {std::string(), std::string("run/user/1000"), (dir / "missing").string()}) {
    EXPECT_EQ(socket_in(runtime), private_dir / name);
    EXPECT_EQ(fs::status(private_dir).permissions(), fs::perms::owner_all);
  }

  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() == 0 && nobody) {
    // Another user's link to a private folder of this user: they could point it elsewhere later.
    fs::create_directory_symlink(run, parent / "link-run");
    ASSERT_EQ(::lchown((parent / "link-run").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    for (const char* form : {"", "/"}) EXPECT_EQ(socket_in((parent / "link-run").string() + form), private_dir / name);
  }

  fs::permissions(private_dir, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  const fs::path in_home = home / ".cache" / "kettleway-runtime";
  EXPECT_EQ(socket_in(""), in_home / name);
  EXPECT_EQ(fs::status(in_home).permissions(), fs::perms::owner_all);
  fs::permissions(in_home, fs::perms::group_read | fs::perms::group_exec, fs::perm_options::add);
  const fs::path shared = socket_in("");
  EXPECT_NE(shared.string().find("is not a private folder of this user"), std::string::npos) << shared;
}

// The lock beside the socket is never opened through a link: it would be made or locked wherever
// the link points.
TEST(SingleInstance, TheLockIsNotOpenedThroughALink) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  fs::create_directories(dir / "run");
  fs::create_directories(dir / "elsewhere");
  test::write_file(dir / "elsewhere" / "sentinel", "kept");
  fs::create_symlink(dir / "elsewhere" / "made-here", dir / "run" / "com.talmo.kettleway.lock");
  auto claim = claim_single_instance(dir / "run" / "com.talmo.kettleway.sock", {{"kettleway"}, "/"});
  EXPECT_FALSE(claim.ok());
  EXPECT_FALSE(fs::exists(dir / "elsewhere" / "made-here"));
  EXPECT_FALSE(fs::exists(dir / "run" / "com.talmo.kettleway.sock"));
  EXPECT_EQ(test::read_file(dir / "elsewhere" / "sentinel"), "kept");
}

// ---- stopping the servers on Ctrl-C

struct StopLog {
  std::mutex mu;
  std::vector<std::string> events;
  void add(std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  }
};

ServerStopHooks recording_hooks(StopLog& log, std::vector<std::string> known, std::set<std::string> running,
                                std::string hang = "") {
  ServerStopHooks h;
  h.known_servers = [known](App&) -> Result<std::vector<std::string>> { return known; };
  h.is_running = [&log, running](App&, const std::string& f) -> Result<bool> {
    log.add("check " + f);
    if (f == "/broken") return err("poisoned lock: another task failed inside");
    return running.count(f) != 0;
  };
  h.stop = [&log, hang](App& app, std::string f) -> Task<Status> {
    log.add("stop " + f);
    asio::steady_timer t(co_await asio::this_coro::executor, f == hang ? 1h : 10ms);
    co_await t.async_wait(asio::use_awaitable);
    log.add("stopped " + f);
    co_return f == "/b" ? err("Server is not running") : ok();
  };
  return h;
}

TEST(Shutdown, StopsRunningKnownServersOneAfterAnother) {
  test::TempDir dir;
  App app{AppOptions{dir.path()}};
  StopLog log;
  auto hooks = recording_hooks(log, {"/a", "/broken", "/b", "/idle", "/c"}, {"/a", "/b", "/c"});
  std::promise<void> done;
  app.runtime().spawn([&]() -> Task<void> {
    co_await stop_all_running_servers(app, hooks);
    done.set_value();
  });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(log.events,
            (std::vector<std::string>{"check /a", "stop /a", "stopped /a", "check /broken", "check /b", "stop /b",
                                      "stopped /b", "check /idle", "check /c", "stop /c", "stopped /c"}));
}

// The servers this run started or took back are stopped after the known ones, whether the list holds
// them or not, and even when the list cannot be read; a folder the list holds under another name (a
// link) is stopped once.
TEST(Shutdown, StopsTheRunsServersThatTheKnownListDoesNotHold) {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data"}};
  const std::string a = (dir.path() / "a").string(), c = (dir.path() / "c").string();
  const std::string link_to_a = (dir.path() / "link-to-a").string();
  std::filesystem::create_directories(a);
  std::filesystem::create_directories(c);
  std::filesystem::create_directory_symlink(a, link_to_a);
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "the known list read" : "the known list unreadable");
    StopLog log;
    auto hooks = recording_hooks(log, {a, "/b"}, {a, "/b", c, link_to_a});
    if (!readable) hooks.known_servers = [](App&) -> Result<std::vector<std::string>> { return err("unreadable"); };
    hooks.servers_of_this_run = [&](App&) { return std::vector<std::string>{"/b", c, link_to_a}; };
    test::run_task(app.runtime().executor(), stop_all_running_servers(app, hooks));
    std::vector<std::string> checked;
    for (const std::string& e : log.events)
      if (e.starts_with("check ")) checked.push_back(e.substr(6));
    const std::vector<std::string> expected =
        readable ? std::vector<std::string>{a, "/b", c} : std::vector<std::string>{"/b", c, link_to_a};
    EXPECT_EQ(checked, expected);
  }
}

// A server left running when the program quits is said in the log, with its folder and why: a
// stop that fails or throws, a running check that fails, a list of servers that cannot be read.
TEST(Shutdown, AServerLeftRunningAtExitIsLoggedWithItsFolderAndTheReason) {
  test::TempDir dir;
  App app{AppOptions{dir.path()}};
  ServerStopHooks h;
  h.known_servers = [](App&) -> Result<std::vector<std::string>> {
    return std::vector<std::string>{"/srv/refuses", "/srv/throws", "/srv/unknown", "/srv/fine"};
  };
  h.is_running = [](App&, const std::string& f) -> Result<bool> {
    if (f == "/srv/unknown") return err("poisoned lock: another task failed inside");
    return true;
  };
  h.stop = [](App&, std::string f) -> Task<Status> {
    if (f == "/srv/throws") throw std::runtime_error("the stop watcher is gone");
    co_return f == "/srv/refuses" ? err("Failed to send stop command: broken pipe") : ok();
  };
  testing::internal::CaptureStderr();
  test::run_task(app.runtime().executor(), stop_all_running_servers(app, h));
  h.known_servers = [](App&) -> Result<std::vector<std::string>> { return err("settings file unreadable"); };
  test::run_task(app.runtime().executor(), stop_all_running_servers(app, h));
  const std::string log = testing::internal::GetCapturedStderr();

  for (const auto& [folder, reason] : std::vector<std::pair<std::string, std::string>>{
           {"/srv/refuses", "Failed to send stop command: broken pipe"},
           {"/srv/throws", "the stop watcher is gone"},
           {"/srv/unknown", "poisoned lock: another task failed inside"},
       }) {
    bool found = false;
    std::istringstream lines(log);
    for (std::string l; std::getline(lines, l);)
      found = found || (l.find(folder) != std::string::npos && l.find(reason) != std::string::npos);
    EXPECT_TRUE(found) << folder << " / " << reason << " in:\n" << log;
  }
  EXPECT_EQ(log.find("/srv/fine"), std::string::npos) << log;
  EXPECT_NE(log.find("settings file unreadable"), std::string::npos) << log;
}

class ExitRecorder {
 public:
  void set(int c) {
    std::lock_guard lock(mu_);
    code_ = c;
    cv_.notify_all();
  }
  std::optional<int> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return code_.has_value(); });
    return code_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<int> code_;
};

// Whether this process catches both SIGINT and SIGTERM (its SigCgt mask in /proc): the signal
// wait has been set up, and a signal sent now does not end the test program.
bool catches_interrupts() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (!line.starts_with("SigCgt:")) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    return (mask >> (SIGINT - 1) & 1) && (mask >> (SIGTERM - 1) & 1);
  }
  return false;
}

void wait_for_signal_wait() {
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!catches_interrupts() && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(catches_interrupts()) << "the signal wait was never set up";
}

// The stop that never ends is cut off at the limit: the program exits (only the limit can end the
// wait), says so in the log, and no later server is asked.
TEST(Shutdown, ASignalStopsTheServersThenExitsZeroAndAHangingStopIsCutOff) {
  test::TempDir dir;
  App app{AppOptions{dir.path()}};
  ExitRecorder exit;
  app.set_exit_handler([&](int c) { exit.set(c); });
  StopLog log;
  auto hooks = recording_hooks(log, {"/a", "/hang", "/c"}, {"/a", "/hang", "/c"}, "/hang");
  app.runtime().spawn(shutdown_on_signal(
      app, [&app, hooks] { return stop_all_running_servers(app, hooks); }, 500ms));
  ASSERT_NO_FATAL_FAILURE(wait_for_signal_wait());
  EXPECT_FALSE(exit.wait(0ms).has_value());
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  ::kill(::getpid(), SIGTERM);
  auto code = exit.wait(60s);
  const auto took = std::chrono::steady_clock::now() - start;
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_GE(took, 450ms);
  EXPECT_NE(said.find("did not end within 500 ms"), std::string::npos) << said;
  std::lock_guard lock(log.mu);
  EXPECT_EQ(log.events, (std::vector<std::string>{"check /a", "stop /a", "stopped /a", "check /hang", "stop /hang"}));
}

// Run only by the test below: a program whose main thread never comes round to the exit it is asked
// for (it is held in a call that does not return), with a server whose stop never ends.
TEST(ShutdownChild, HeldLoopAndAHangingStop) {
  if (!test::child_argument("--kw-held-loop")) GTEST_SKIP() << "run by Shutdown.ASignalEndsAProgramWhoseLoopIsHeld";
  test::TempDir dir;
  App app{AppOptions{dir.path()}};
  // As the program asks its main loop to end: the loop is never run here.
  app.set_exit_handler([](int code) {
    end_after(200ms, code, [](int c) {
      std::fflush(nullptr);
      std::_Exit(c);
    });
  });
  StopLog log;
  auto hooks = recording_hooks(log, {"/a", "/hang"}, {"/a", "/hang"}, "/hang");
  app.runtime().spawn(shutdown_on_signal(
      app, [&app, hooks] { return stop_all_running_servers(app, hooks); }, 300ms));
  ASSERT_NO_FATAL_FAILURE(wait_for_signal_wait());
  test::child_says("ready");
  for (;;) ::pause();
}

// Ctrl-C while a server's stop hangs and the main thread is held: the stop is cut off at its limit
// and the process ends all the same, with 0.
TEST(Shutdown, ASignalEndsAProgramWhoseLoopIsHeld) {
  auto spawned = test::spawn_child("ShutdownChild.HeldLoopAndAHangingStop", "--kw-held-loop");
  ASSERT_TRUE(spawned.ok()) << spawned.error();
  std::unique_ptr<ChildProcess> child = std::move(*spawned);
  Fd out = child->take_stdout(), errs = child->take_stderr();
  std::string said;
  ASSERT_TRUE(test::killed_child_detail::read_until_line(out.get(), said, "ready\n", 60s)) << said;
  ::kill(static_cast<pid_t>(child->pid()), SIGINT);
  std::optional<ExitCode> code;
  EXPECT_TRUE(test::wait_until(
      [&] {
        auto ended = child->try_wait();
        if (ended.ok() && ended->has_value()) code = **ended;
        return code.has_value();
      },
      60s))
      << "still running 60 s after the signal";
  if (!code) (void)child->kill();
  EXPECT_EQ(code.value_or(-1), 0);
  test::killed_child_detail::read_until_line(errs.get(), said, "\x01", 10s);
  EXPECT_NE(said.find("did not end within 300 ms"), std::string::npos) << said;
}

// With nothing to stop the program exits without waiting for the limit (an hour here).
TEST(Shutdown, WithNothingRunningItExitsAtOnce) {
  test::TempDir dir;
  App app{AppOptions{dir.path()}};
  ExitRecorder exit;
  app.set_exit_handler([&](int c) { exit.set(c); });
  app.runtime().spawn(shutdown_on_signal(
      app, [&app, hooks = default_server_stop_hooks()] { return stop_all_running_servers(app, hooks); },
      std::chrono::hours(1)));
  ASSERT_NO_FATAL_FAILURE(wait_for_signal_wait());
  testing::internal::CaptureStderr();
  ::kill(::getpid(), SIGINT);
  auto code = exit.wait(60s);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0);
  EXPECT_EQ(log, "");
}

}  // namespace
}  // namespace kw
