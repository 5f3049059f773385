// Hostile game servers, started through the real start command (the fake game server, Java 17 from
// PATH): one that floods standard output (with lines, or with one line that never ends), one whose
// RCON never answers, one that ignores stop (alone and behind a launcher that waits for it), one
// that crashes at every start, and one whose launcher starts the server and dies at once. While each
// misbehaves, cheap commands keep answering: whole rounds of them begin and end while the flood,
// the hung RCON or the ignored stop is still going on. Afterwards no process of the server
// runs, no child of ours is left a zombie, and no descriptor of ours is left open. Beside them: the
// bound on a console line, and a stop's watcher that must not take a new run for the stopped one.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "server_process/console.h"
#include "server_process/server_state.h"
#include "server_process/stop.h"
#include "support/fake_server.h"
#include "support/files.h"
#include "support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::process_ended;
using test::processes_in;
using test::wait_until;

// Our open descriptors and what each one is.
std::map<int, std::string> open_fds() {
  std::map<int, std::string> out;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return out;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    const int fd = std::atoi(e->d_name);
    if (fd == own) continue;
    std::error_code ec;
    out[fd] = fs::read_symlink(fs::path("/proc/self/fd") / e->d_name, ec).string();
  }
  ::closedir(d);
  return out;
}

std::string describe(const std::map<int, std::string>& fds) {
  std::string s;
  for (const auto& [fd, what] : fds) s += " " + std::to_string(fd) + "=" + what;
  return s;
}

// Our children that have ended and were never reaped.
std::vector<uint32_t> zombie_children() {
  std::vector<uint32_t> out;
  const std::string us = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // Any process of the machine may end while its file is read (test::read_file reads that as "").
    const std::string stat = test::read_file(e.path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) continue;
    // "pid (name) S ppid ..."
    const std::string rest = stat.substr(close + 2);
    const size_t sp = rest.find(' ', 2);
    if (rest[0] == 'Z' && rest.substr(2, sp - 2) == us) out.push_back(static_cast<uint32_t>(std::stoul(name)));
  }
  return out;
}

// Cheap commands asked again and again from a thread of their own while a server misbehaves, as
// the page's polling does. Every round of answers is kept with when it began and ended, so that a
// test can tell whether commands were answered while the misbehaviour lasted: a command that waits
// for the misbehaving server answers only once it is over.
class Probes {
 public:
  using Clock = std::chrono::steady_clock;

  Probes(test::FakeServerTest& t, std::string folder) : thread_([this, &t, folder] { run(t, folder); }) {}
  ~Probes() { finish(); }

  void finish() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  size_t rounds() const {
    std::lock_guard lock(mu_);
    return rounds_.size();
  }
  // The rounds that began at `from` or later and ended by `to`.
  size_t rounds_within(Clock::time_point from, Clock::time_point to) const {
    std::lock_guard lock(mu_);
    return static_cast<size_t>(std::count_if(rounds_.begin(), rounds_.end(),
                                             [&](const auto& r) { return r.first >= from && r.second <= to; }));
  }
  // Waits (a minute at most) until `n` rounds have begun at `from` or later and ended.
  bool wait_rounds_since(Clock::time_point from, size_t n) const {
    return wait_until([&] { return rounds_within(from, Clock::now()) >= n; }, std::chrono::seconds(60));
  }
  // The slowest answer and the command that gave it, for the failure messages.
  std::string slowest() const {
    std::lock_guard lock(mu_);
    return std::to_string(worst_.count()) + " ms: " + worst_name_;
  }

 private:
  void run(test::FakeServerTest& t, const std::string& folder) {
    // (Not get_console_capture: its cost grows with what the server printed, up to 1000 lines of
    // kConsoleLineLimit bytes, which is a matter of size rather than of responsiveness.)
    const std::pair<const char*, nlohmann::json> asks[] = {
        {"get_platform", nlohmann::json::object()},   // a plain synchronous command
        {"is_server_running", {{"folder", folder}}},  // takes `running`, asks the child
        {"get_server_stats", {{"folder", folder}}},   // a task on the runtime, beside the readers
    };
    while (!done_) {
      const auto began = Clock::now();
      for (const auto& [name, args] : asks) {
        const auto t0 = Clock::now();
        const test::Answer a = t.call(name, args);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
        std::lock_guard lock(mu_);
        if (took > worst_) {
          worst_ = took;
          worst_name_ = std::string(name) + " -> " + a.payload.substr(0, 200);
        }
      }
      {
        std::lock_guard lock(mu_);
        rounds_.emplace_back(began, Clock::now());
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  std::atomic<bool> done_{false};
  mutable std::mutex mu_;
  std::vector<std::pair<Clock::time_point, Clock::time_point>> rounds_;
  std::chrono::milliseconds worst_{0};
  std::string worst_name_;
  std::thread thread_;
};

struct Scenario;

struct HostileServers : test::FakeServerTest, ::testing::WithParamInterface<Scenario> {
  Probes* probes = nullptr;  // while the scenario runs

  void start(const std::string& f) {
    auto a = on("start_server", f);
    ASSERT_TRUE(a.ok) << a.payload;
  }
  void stop(const std::string& f) {
    auto a = on("stop_server", f);
    EXPECT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(stopped(f));
  }
  bool captured(const std::string& f, const std::function<bool(const std::string&)>& pred) {
    auto lines = capture(f);
    return std::any_of(lines.begin(), lines.end(), pred);
  }
  // Asks the stop and waits for the end; the probes must answer a whole round meanwhile.
  void stop_answering(const std::string& f) {
    const auto asked = Probes::Clock::now();
    stop(f);
    EXPECT_GE(probes->rounds_within(asked, Probes::Clock::now()), 1u)
        << "no command was answered while the stop went on; slowest answer " << probes->slowest();
  }
  // Asks the stop of a server that ignores it, with its watcher's kill held far off, so that the stop
  // goes on until the probes have answered a whole round begun since (however slow the machine,
  // never a race with the watcher's 2 s); a second stop, with the short watcher, then ends it.
  void stop_held_until_answered(const std::string& f) {
    SupervisionTimings& timings = app->state().timings;
    const unsigned checks = timings.watcher_checks;
    timings.watcher_checks = 1'000'000;
    const auto asked = Probes::Clock::now();
    auto a = on("stop_server", f);
    EXPECT_TRUE(a.ok) << a.payload;
    EXPECT_TRUE(probes->wait_rounds_since(asked, 1))
        << "no command was answered while the stop went on; slowest answer " << probes->slowest();
    EXPECT_EQ(on("is_server_running", f).payload, "true") << "the ignored stop ended the server";
    timings.watcher_checks = checks;
    stop(f);  // its watcher kills the server; the first one's sees it gone and ends too
  }
  // Lets the server go on misbehaving until the probes have answered a few whole rounds.
  void answered_meanwhile() {
    EXPECT_TRUE(probes->wait_rounds_since(Probes::Clock::now(), 3))
        << "no command was answered while the server misbehaved; slowest answer " << probes->slowest();
  }
};

struct Scenario {
  const char* name;
  std::vector<std::string> fake_props;
  // Drives the server, started already, until it has ended; the probes run meanwhile.
  void (*drive)(HostileServers& t, const std::string& folder);
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// A timer on the runtime: its reactor's descriptors, opened once for the App's life, are open
// before the count starts.
Task<void> tick() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1ms);
  co_await timer.async_wait(asio::use_awaitable);
}

// The queue stays bounded however fast the lines come: at most 1000 lines, each one cut at the limit.
void expect_bounded_capture(HostileServers& t, const std::string& f) {
  auto lines = t.capture(f);
  EXPECT_LE(lines.size(), CONSOLE_CAPTURE_LIMIT);
  for (const auto& l : lines) ASSERT_LE(l.size(), kConsoleLineLimit);
}

const Scenario kScenarios[] = {
    {"FloodsStandardOutput",
     {"flood_stdout=lines"},
     [](HostileServers& t, const std::string& f) {
       ASSERT_TRUE(wait_until([&] { return t.lines_with(f, "Flood line ") > 0; }));
       t.answered_meanwhile();
       expect_bounded_capture(t, f);
       t.stop(f);
     }},
    {"WritesALineThatNeverEnds",
     {"flood_stdout=unended"},
     [](HostileServers& t, const std::string& f) {
       // The line comes in pieces while it goes on; nothing waits for its line feed.
       ASSERT_TRUE(wait_until([&] { return t.captured(f, [](auto& l) { return l.starts_with("xxxxxxxx"); }); }, 10s))
           << "no part of the endless line was captured";
       t.answered_meanwhile();
       expect_bounded_capture(t, f);
       t.stop(f);
     }},
    {"NeverAnswersRcon",
     {"rcon_hang=true"},
     [](HostileServers& t, const std::string& f) {
       ASSERT_TRUE(t.ready(f));
       // The stop's RCON way runs into its time-outs (twice), then the word goes to standard input.
       t.app->state().timings.rcon_timeout = 1500ms;
       const auto asked = std::chrono::steady_clock::now();
       t.stop_answering(f);
       EXPECT_GE(std::chrono::steady_clock::now() - asked, 2 * t.app->state().timings.rcon_timeout.value());
       EXPECT_EQ(t.lines_with(f, "Stopping the server"), 1u);
     }},
    {"IgnoresStop",
     {"ignore_stop=true"},
     [](HostileServers& t, const std::string& f) {
       ASSERT_TRUE(t.ready(f));
       t.stop_held_until_answered(f);  // the watcher kills it
     }},
    {"IgnoresStopBehindALauncher",
     {"launcher=true", "ignore_stop=true"},
     [](HostileServers& t, const std::string& f) {
       ASSERT_TRUE(t.ready(f));
       t.stop_held_until_answered(f);  // the watcher kills the launcher; the server behind it must not outlive it
     }},
    {"CrashesAtEveryStart",
     {"ready.1=fake crash"},
     [](HostileServers& t, const std::string& f) {
       for (size_t run = 1; run <= 3; ++run) {
         if (run > 1) t.start(f);
         ASSERT_TRUE(wait_until([&] { return t.lines_with(f, "This crash report has been saved to") >= run; }));
         ASSERT_TRUE(t.stopped(f)) << "run " << run;
       }
     }},
    {"ForksTheServerAndDies",
     {"launcher=detach"},
     [](HostileServers& t, const std::string& f) {
       uint32_t server = 0;
       ASSERT_TRUE(wait_until([&] {
         for (const auto& l : t.capture(f))
           if (l.starts_with("Launching server process (pid "))
             server = static_cast<uint32_t>(std::stoul(l.substr(30)));
         return server != 0;
       }));
       // The launcher's end is the server's end: what it left behind does not go on unseen.
       ASSERT_TRUE(t.stopped(f));
       EXPECT_TRUE(wait_until([&] { return process_ended(server); }, 10s)) << "the orphaned server still runs";
       EXPECT_EQ(t.on("stop_server", f).payload, "Server is not running");
     }},
};

TEST_P(HostileServers, StayResponsiveReapEveryChildAndLeakNoDescriptor) {
  const Scenario& s = GetParam();
  app->state().timings.rcon_timeout = 500ms;
  const std::string f = make_server("srv", s.fake_props);
  test::run_task(*app, tick());
  const auto fds_before = open_fds();
  {
    Probes p(*this, f);
    probes = &p;
    start(f);
    if (!HasFatalFailure()) s.drive(*this, f);
    p.finish();
    probes = nullptr;
    EXPECT_GT(p.rounds(), 0u);
  }
  // Nothing of the server runs any more, whatever the test saw.
  EXPECT_TRUE(wait_until([&] { return processes_in(f).empty(); }, 10s)) << processes_in(f).size() << " left running";
  EXPECT_TRUE(wait_until([&] { return zombie_children().empty(); }, 10s)) << zombie_children().size() << " zombies";
  // The readers close their pipes once they have read the end.
  EXPECT_TRUE(wait_until([&] { return open_fds().size() <= fds_before.size(); }, 10s))
      << "before:" << describe(fds_before) << "\nafter:" << describe(open_fds());
}

std::vector<std::string> split(const std::vector<std::string>& pieces) {
  ConsoleLineSplitter s;
  std::vector<std::string> out;
  for (const auto& p : pieces) s.feed(p, [&](std::string_view l) { out.emplace_back(l); });
  s.finish([&](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(ConsoleLineLimit, ALongLineComesInPiecesCutBetweenCharacters) {
  const size_t n = kConsoleLineLimit;
  const std::string a(n, 'a');
  struct Case {
    std::vector<std::string> pieces;
    std::vector<std::string> lines;
  } cases[] = {
      {{a + "\n"}, {a}},                                          // at the limit: whole
      {{a + "\r\n"}, {a}},                                        // its carriage return is not counted
      {{a + "bb\nc\n"}, {a, "bb", "c"}},                          // over it: cut
      {{a.substr(0, 10), a, "b\n"}, {a, a.substr(0, 10) + "b"}},  // across reads
      {{a.substr(1) + "\xC3\xA9\n"}, {a.substr(1), "\xC3\xA9"}},  // é is not cut in two
      {{a.substr(2) + "\xF0\x9F\x98\x80\n"}, {a.substr(2), "\xF0\x9F\x98\x80"}},
      {{a + a + "z"}, {a, a, "z"}},  // never ended
  };
  for (const auto& c : cases) {
    const auto got = split(c.pieces);
    EXPECT_EQ(got, c.lines) << ::testing::PrintToString(got.size());
  }
  // A line that never ends is handed over while it goes on: nothing waits for its line feed.
  ConsoleLineSplitter s;
  size_t handed = 0;
  const std::string block(4096, 'x');
  for (int i = 0; i < 100; ++i)
    s.feed(block, [&](std::string_view l) {
      EXPECT_EQ(l.size(), n);
      ++handed;
    });
  EXPECT_GE(handed * n, 100 * block.size() - n);
}

// A stop's watcher follows the child it was started for. When someone else sees that child end and
// the server is started anew before the watcher's next check, the new run is not its business.
struct StopWatcher : test::FakeServerTest {};

TEST_F(StopWatcher, NeverKillsTheNextRun) {
  SupervisionTimings& t = app->state().timings;
  t.watcher_checks = 2;  // were the new run taken for the old, the second check would end in a kill
  // The watcher's first check waits until the folder runs anew; then the watcher is followed to its end.
  auto go = std::make_shared<std::promise<void>>();
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> watcher_ended = ended->get_future();
  auto checks = std::make_shared<std::atomic<int>>(0);
  set_stop_watcher_hook_for_tests([held = go->get_future().share(), ended, checks](bool done) {
    if (done) ended->set_value();
    else if (++*checks == 1) held.wait();
  });
  // Lets the held check go; at the latest when the test ends, which also takes the hook away.
  struct LetGo {
    std::shared_ptr<std::promise<void>> go;
    bool given = false;
    void operator()() {
      if (!std::exchange(given, true)) go->set_value();
    }
    ~LetGo() {
      (*this)();
      set_stop_watcher_hook_for_tests(nullptr);
    }
  } let_go{go};
  const std::string f = make_server("again");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  ASSERT_TRUE(on("stop_server", f).ok);
  ASSERT_TRUE(stopped(f));  // the status check sees the end first: the watcher is held
  ASSERT_TRUE(on("start_server", f).ok);
  const uint32_t next = child_pid(f);
  ASSERT_NE(next, 0u);
  let_go();
  ASSERT_EQ(watcher_ended.wait_for(2min), std::future_status::ready) << "the watcher never ended";
  set_stop_watcher_hook_for_tests(nullptr);  // the last stop's watcher is no part of the test
  EXPECT_EQ(checks->load(), 1) << "the watcher went on checking the new run";
  EXPECT_FALSE(process_ended(next)) << "the old run's watcher killed the new run";
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  ASSERT_TRUE(ready(f, 2));
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, HostileServers, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace kw
