// Supervision against the real fake game server (tests/fake-server, Java 17 from PATH): start in
// both launch forms, console capture, RCON commands, stop over RCON and over standard input, the kill
// watcher, restart and scheduled restarts, the pid file after an application restart, failed and
// refused starts, and Ctrl-C with two running servers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <thread>

#include "app/command_registry.h"
#include "java_manager/java_manager.h"
#include "lib/app.h"
#include "lib/command.h"
#include "lib/download_limits.h"
#include "platform/program_run.h"
#include "rcon/rcon.h"
#include "server_files/properties.h"
#include "server_process/console.h"
#include "server_process/restart.h"
#include "server_process/server_state.h"
#include "server_process/shutdown.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "server_process/stop.h"
#include "settings/credentials.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "support/bind_mount.h"
#include "support/broken_keyring.h"
#include "support/call.h"
#include "support/fake_server.h"
#include "support/host_script.h"
#include "support/java.h"
#include "support/killed_child.h"
#include "support/sanitized.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = nlohmann::json;

const fs::path& kJar = test::fake_server_jar();
using test::cmdline_of;
using test::free_port_pair;
using test::process_ended;
using test::processes_in;
using test::wait_until;

void run_task(App& app, Task<void> task) {
  std::promise<void> done;
  asio::co_spawn(app.runtime().executor(), std::move(task), [&](std::exception_ptr) { done.set_value(); });
  ASSERT_EQ(done.get_future().wait_for(60s), std::future_status::ready);
}

std::unique_ptr<App> make_app(const fs::path& data) { return test::make_supervision_app(data); }

struct Supervision : test::FakeServerTest {};

TEST_F(Supervision, StartCaptureCommandsAndStopOverRcon) {
  std::string names;
  for (int i = 1; i <= 600; ++i) names += (i > 1 ? "," : "") + ("Player" + std::to_string(1000 + i));
  const std::string f = make_server("alpha", {"players=" + names});
  // The App outlives the test's body (the fixture's tear-down stops the server with it), and its
  // console readers may still hand it lines then: what the listener fills lives as long as it does.
  struct Seen {
    std::mutex mu;
    std::vector<std::string> lines;
  };
  const auto seen = std::make_shared<Seen>();
  std::mutex& mu = seen->mu;
  std::vector<std::string>& events = seen->lines;
  app->events().add_listener([seen](const std::string& name, const json& payload) {
    std::lock_guard lock(seen->mu);
    if (name == "server-output") seen->lines.push_back(payload.at("line").get<std::string>());
  });

  auto started = on("start_server", f);
  ASSERT_TRUE(started.ok) << started.payload;
  EXPECT_EQ(started.payload, "null");
  EXPECT_EQ(on("start_server", f).payload, "Server is already running");
  {
    auto running = app->state().running.lock();
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->begin()->first, f);
  }
  const uint32_t pid = pid_of(f);
  EXPECT_EQ(pid, child_pid(f));
  EXPECT_EQ(cmdline_of(pid),
            (std::vector<std::string>{"java", "-Xmx256M", "-Xms256M", "-jar", f + "/fake-server.jar", "nogui"}));
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(on("is_server_running", f).payload, "true");

  // A reply longer than one RCON packet comes back whole.
  std::string expected_list = "There are 600 of a max of 20 players online: ";
  for (int i = 1; i <= 600; ++i) expected_list += (i > 1 ? ", " : "") + ("Player" + std::to_string(1000 + i));
  EXPECT_EQ(command(f, "list"), expected_list);

  // Bytes that are not UTF-8 and carriage returns do not end the capture.
  command(f, "fake raw bad\\xffbyte\\na\\rb\\n\\r\\n");
  command(f, "fake print marker after");
  ASSERT_TRUE(wait_until([&] { return lines_with(f, "marker after") == 1; }));
  auto lines = capture(f);
  auto bad = std::find(lines.begin(), lines.end(),
                       "bad\xEF\xBF\xBD"
                       "byte");
  ASSERT_NE(bad, lines.end());
  ASSERT_LT(bad + 2, lines.end());
  EXPECT_EQ(*(bad + 1), "a\rb");
  EXPECT_EQ(*(bad + 2), "");
  {
    std::lock_guard lock(mu);
    EXPECT_NE(std::find(events.begin(), events.end(),
                        "bad\xEF\xBF\xBD"
                        "byte"),
              events.end());
  }

  // Stop over RCON: answered before the process ends; its record goes once it has ended.
  auto stop = on("stop_server", f);
  EXPECT_TRUE(stop.ok) << stop.payload;
  ASSERT_TRUE(wait_until([&] { return child_pid(f) == 0 && !fs::exists(fs::path(f) / "kettleway-server.pid"); }))
      << "the watcher did not see the exit";
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(lines_with(f, "Stopping the server"), 1u);

  // A new run's lines follow the old run's in the same queue.
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  lines = capture(f);
  auto first_marker =
      std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.find("marker after") != std::string::npos; });
  auto second_done =
      std::find_if(first_marker, lines.end(), [](auto& l) { return l.find("Done (") != std::string::npos; });
  EXPECT_NE(second_done, lines.end());
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

TEST_F(Supervision, AStartGoesOnWhenTheKeyringCannotBeUsed) {
  // Outlives the App, which the fixture's tear-down still uses to stop the server.
  static test::BrokenKeyring keyring;
  app = test::make_supervision_app(dir.path() / "data-locked", &keyring);
  const auto notices = std::make_shared<std::atomic<int>>(0);
  app->events().add_listener([notices](const std::string& name, const json&) {
    if (name == kKeyringUnavailableEvent) ++*notices;
  });
  const std::string f = make_server("locked");
  auto started = on("start_server", f);
  ASSERT_TRUE(started.ok) << started.payload;
  EXPECT_EQ(notices->load(), 1);
  ASSERT_TRUE(ready(f));
  // Console commands and the stop reach the server with the password it was given.
  EXPECT_EQ(command(f, "list"), "There are 0 of a max of 20 players online: ");
  const auto stop = on("stop_server", f);
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_TRUE(stopped(f));
  EXPECT_EQ(lines_with(f, "Stopping the server"), 1u);
}

TEST_F(Supervision, PortConflictsAndStartsAtTheSameTime) {
  const uint16_t port = free_port_pair();
  const std::string first = make_server("first", {}, port);
  const std::string second = make_server("second", {}, port);
  ASSERT_TRUE(on("start_server", first).ok);
  ASSERT_TRUE(ready(first));
  const std::string by_server = "Port " + std::to_string(port) +
                                " is already in use by another server you're running in Kettleway (first). Stop that "
                                "server first, or change this one's port in Server Properties.";
  EXPECT_EQ(on("start_server", second).payload, by_server);
  // The same server under another name (its path written another way, a link to its folder listed
  // beside it) is the one running, not another one on its port.
  const std::string link = (dir.path() / "first-link").string();
  fs::create_directory_symlink(first, link);
  ASSERT_TRUE(set_saved_server_folder(*app, link).ok());
  for (const std::string& same : {first + "/", link})
    EXPECT_EQ(on("start_server", same).payload, "Server is already running") << same;
  EXPECT_EQ(pid_of(second), 0u);

  // A port some other program listens on.
  const uint16_t busy = free_port_pair();
  const std::string third = make_server("third", {}, busy);
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(busy);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  EXPECT_EQ(on("start_server", third).payload,
            "Port " + std::to_string(busy) +
                " is already in use by another process, so the server can't start. Check Task Manager for a leftover "
                "java.exe (from an earlier server run), or change this server's port in Server Properties.");
  ::close(listener);
  EXPECT_TRUE(processes_in(third).empty());

  // Two starts of one server at once make one process.
  std::vector<std::future<test::Answer>> starts;
  for (int i = 0; i < 2; ++i)
    starts.push_back(std::async(std::launch::async, [&] { return on("start_server", third); }));
  std::vector<std::string> answers = {starts[0].get().payload, starts[1].get().payload};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{"Server is already running", "null"}));
  ASSERT_TRUE(ready(third));
  EXPECT_EQ(processes_in(third).size(), 1u);

  EXPECT_TRUE(on("stop_server", first).ok);
  EXPECT_TRUE(on("stop_server", third).ok);
  EXPECT_TRUE(stopped(first));
  EXPECT_TRUE(stopped(third));
}

// Two known servers whose ports meet (alpha's RCON port is beta's game port) each start alone; the
// second is refused only while the first runs, named as the one whose port it would take.
TEST_F(Supervision, PortsThatMeetRefuseAStartOnlyWhileTheOtherRuns) {
  const uint16_t port = free_port_pair();
  const std::string alpha = make_server("alpha", {}, port);
  const std::string beta = make_server("beta", {}, static_cast<uint16_t>(port + 10));
  for (const auto& f : {beta, alpha}) ASSERT_TRUE(set_saved_server_folder(*app, f).ok());
  const std::string rcon = std::to_string(port + 10);

  auto started = on("start_server", alpha);
  ASSERT_TRUE(started.ok) << started.payload;
  ASSERT_TRUE(ready(alpha));
  EXPECT_EQ(on("start_server", beta).payload,
            "beta's game port " + rcon + " is the RCON port of alpha (" + alpha + "). Change one of their ports.");
  EXPECT_TRUE(processes_in(beta).empty());
  EXPECT_TRUE(on("stop_server", alpha).ok);
  ASSERT_TRUE(stopped(alpha));

  started = on("start_server", beta);
  ASSERT_TRUE(started.ok) << started.payload;
  ASSERT_TRUE(ready(beta));
  EXPECT_EQ(on("start_server", alpha).payload, "alpha's RCON port " + rcon +
                                                   " (its game port + 10) is the game port of beta (" + beta +
                                                   "). Change one of their ports.");
  EXPECT_TRUE(processes_in(alpha).empty());
  EXPECT_TRUE(on("stop_server", beta).ok);
  EXPECT_TRUE(stopped(beta));
}

TEST_F(Supervision, StopThroughStandardInputAndAServerThatHasAlreadyGone) {
  const std::string f = make_server("stdin");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  // No RCON password any more, neither in the keyring nor in the server's own file: the stop word
  // goes to standard input, twice.
  auto id = get_server_id(*app, f);
  ASSERT_TRUE(id.ok());
  ASSERT_TRUE(rcon_password_entry(*id).remove(*app).ok());
  ASSERT_TRUE(write_server_properties(f, {{"rcon.password", ""}}).ok());
  for (int i = 0; i < 2; ++i) {
    auto stop = on("stop_server", f);
    EXPECT_TRUE(stop.ok) << stop.payload;
  }
  EXPECT_TRUE(stopped(f));
  EXPECT_FALSE(fs::exists(fs::path(f) / "kettleway-server.pid"));
  EXPECT_GE(lines_with(f, "Stopping the server"), 1u);

  // A server that ended by itself, not yet noticed: the word cannot be written.
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  const uint32_t pid = child_pid(f);
  (void)call("send_server_command", {{"folder", f}, {"command", "fake exit 3"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  ASSERT_TRUE(rcon_password_entry(*id).remove(*app).ok());
  EXPECT_EQ(on("stop_server", f).payload, "Failed to send stop command: Broken pipe (os error 32)");
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(child_pid(f), 0u);
  EXPECT_FALSE(fs::exists(fs::path(f) / "kettleway-server.pid"));
  EXPECT_EQ(on("stop_server", f).payload, "Server is not running");
}

// A stop typed in the console (the page's, the relay's or the local API's, all through the one
// command) is a stop someone asked for: the mark that tells it from a crash is there when the
// server has gone, and a stop word that failed to go leaves none.
TEST_F(Supervision, AConsoleStopIsMarkedAsAskedFor) {
  const std::string f = make_server("typed");
  EXPECT_EQ(call("send_server_command", {{"folder", f}, {"command", "/stop"}}).payload, "Server is not running");
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  command(f, "say stop");
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  (void)call("send_server_command", {{"folder", f}, {"command", "/stop"}});
  ASSERT_TRUE(stopped(f));
  EXPECT_EQ(on("consume_remote_stop", f).payload, "true");
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
}

// Only the line the game obeys as a stop is marked: a line it answers as unknown, or a stop word
// that never reached it, leaves the server running, and its later crash must still be told.
TEST_F(Supervision, OnlyTheStopTheGameObeysIsMarked) {
  const std::string f = make_server("picky");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  for (const char* line : {"STOP", "quit", "/Stop now", "stop now", " stop"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(command(f, line).rfind("Unknown or incomplete command", 0), 0u);
    EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  }
  EXPECT_EQ(on("is_server_running", f).payload, "true");

  // The stop word goes nowhere: the RCON port the program now reads has nobody listening.
  const std::string properties = (fs::path(f) / "server.properties").string();
  std::string text;
  {
    std::ifstream in(properties);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const size_t at = text.find("server-port=");
  ASSERT_NE(at, std::string::npos);
  std::ofstream(properties, std::ios::trunc) << text.substr(0, at) << "server-port=" << free_port_pair() << "\n"
                                             << text.substr(text.find('\n', at) + 1);
  EXPECT_EQ(call("send_server_command", {{"folder", f}, {"command", "stop"}}).payload.rfind("RCON connect failed", 0),
            0u);
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  std::ofstream(properties, std::ios::trunc) << text;
  EXPECT_EQ(on("is_server_running", f).payload, "true");
}

// A Bukkit-family server takes command names in any letter case: "/Stop" there is a stop asked
// for, and its exit no crash; a word after it still makes a line the server does not obey.
TEST_F(Supervision, AStopInAnyCaseIsMarkedOnAPaperServer) {
  const std::string f = make_server("paper", {"flavour=paper"});
  fs::rename(fs::path(f) / "fake-server.jar", fs::path(f) / "paper.jar");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  EXPECT_EQ(command(f, "STOP now").rfind("Unknown or incomplete command", 0), 0u);
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
  (void)call("send_server_command", {{"folder", f}, {"command", "/Stop"}});
  ASSERT_TRUE(stopped(f));
  EXPECT_EQ(on("consume_remote_stop", f).payload, "true");
}

// A stop the server did not obey is no excuse for a crash that comes later.
TEST_F(Supervision, AStopMarkLapsesWhileTheServerRunsOn) {
  const std::string f = make_server("deaf", {"ignore_stop=true"});
  app->state().timings.stop_mark_life = 300ms;
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  command(f, "stop");  // swallowed
  ASSERT_TRUE(wait_until([&] { return app->state().remote_stops.lock()->count(f) == 0; }));
  (void)call("send_server_command", {{"folder", f}, {"command", "fake crash"}});
  ASSERT_TRUE(stopped(f));
  EXPECT_EQ(on("consume_remote_stop", f).payload, "false");
}

// A stop word on the console that the server swallows lapses within the short grace, long before
// the marks' life ends; one the server carries out keeps its mark past the grace, and so does the
// program's own stop, which ends a server that swallows it by force.
TEST_F(Supervision, AConsoleStopHoldsItsMarkOnlyWhileTheServerStops) {
  app->state().timings.console_stop_grace = 400ms;
  app->state().timings.console_stop_look = 50ms;
  {
    const std::string f = make_server("swallows", {"ignore_stop=true"});
    ASSERT_TRUE(on("start_server", f).ok);
    ASSERT_TRUE(ready(f));
    // A stopping line from before the word went is no sign that the server obeys it.
    command(f, "fake print Stopping the server");
    command(f, "stop");
    EXPECT_EQ(app->state().remote_stops.lock()->count(f), 1u);
    ASSERT_TRUE(wait_until([&] { return app->state().remote_stops.lock()->count(f) == 0; }, 15s))
        << "the mark of a swallowed stop is still there";
    (void)call("send_server_command", {{"folder", f}, {"command", "fake crash"}});
    ASSERT_TRUE(stopped(f));
    EXPECT_EQ(on("consume_remote_stop", f).payload, "false") << "the crash was hidden";
  }
  {
    const std::string f = make_server("slow", {"stop_delay_ms=2000"});
    ASSERT_TRUE(on("start_server", f).ok);
    ASSERT_TRUE(ready(f));
    command(f, "stop");
    ASSERT_TRUE(stopped(f));
    EXPECT_EQ(on("consume_remote_stop", f).payload, "true") << "a stop carried out was taken for a crash";
  }
  {
    app->state().timings.watcher_checks = 20;  // killed after 2 s
    const std::string f = make_server("own", {"ignore_stop=true"});
    ASSERT_TRUE(on("start_server", f).ok);
    ASSERT_TRUE(ready(f));
    run_task(*app, [](App& a, std::string folder) -> Task<void> {
      EXPECT_TRUE(co_await stop_server_marked(a, folder));
    }(*app, f));
    ASSERT_TRUE(stopped(f));
    EXPECT_EQ(on("consume_remote_stop", f).payload, "true") << "the program's own stop was taken for a crash";
  }
}

TEST_F(Supervision, TheWatcherKillsAServerThatIgnoresStop) {
  const std::string f = make_server("stubborn", {"ignore_stop=true"});
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t pid = child_pid(f);
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_FALSE(process_ended(pid)) << "killed at once";
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }, 30s));
  EXPECT_GE(std::chrono::steady_clock::now() - asked, 1900ms) << "killed before its time";
  // The entry stays until a status check sees the end.
  EXPECT_EQ(child_pid(f), pid);
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_EQ(child_pid(f), 0u);
}

TEST_F(Supervision, RestartMarksTheFolderFromStopToStart) {
  const std::string f = make_server("restart");
  EXPECT_EQ(on("restart_server", f).payload, "Server is not running");
  EXPECT_EQ(on("is_restarting", f).payload, "false");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t before = child_pid(f);
  EXPECT_EQ(on("get_server_run_state", f).payload, R"({"running":true,"restarting":false})");
  // The pause between the stop and the start is the time the loop below has to see the server
  // stopped: wide enough for a sanitized build on a busy machine, where one question can take long.
  app->state().timings.restart_pause = 5s;
  auto restart = std::async(std::launch::async, [&] { return on("restart_server", f); });
  EXPECT_TRUE(wait_until([&] { return on("is_restarting", f).payload == "true"; }, 5s));
  // Asked all through the restart: a stop is never answered without the restart beside it.
  std::set<std::string> states;
  while (restart.wait_for(0ms) != std::future_status::ready) states.insert(on("get_server_run_state", f).payload);
  EXPECT_TRUE(states.contains(R"({"running":false,"restarting":true})"));
  EXPECT_FALSE(states.contains(R"({"running":false,"restarting":false})"));
  auto answer = restart.get();
  EXPECT_TRUE(answer.ok) << answer.payload;
  EXPECT_EQ(on("is_restarting", f).payload, "false");
  EXPECT_EQ(on("get_server_run_state", f).payload, R"({"running":true,"restarting":false})");
  const uint32_t after = child_pid(f);
  EXPECT_NE(after, 0u);
  EXPECT_NE(after, before);
  EXPECT_TRUE(process_ended(before));
  ASSERT_TRUE(ready(f, 2));
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

TEST(ScheduledRestart, WhenARestartIsDue) {
  const uint64_t now = 1'700'000'000;
  EXPECT_TRUE(scheduled_restart_due(std::nullopt, 24, now));
  EXPECT_TRUE(scheduled_restart_due(now - 24 * 3600, 24, now));
  EXPECT_FALSE(scheduled_restart_due(now - 24 * 3600 + 1, 24, now));
  EXPECT_TRUE(scheduled_restart_due(now, 0, now));                 // 0 hours: every tick
  EXPECT_FALSE(scheduled_restart_due(now + 3600, 1, now));         // a stored time ahead counts as none elapsed
  EXPECT_FALSE(scheduled_restart_due(now - 10, UINT64_MAX, now));  // no overflow into "due"
}

TEST_F(Supervision, TheScheduledRestartTickRestartsDueRunningServers) {
  const std::string f = make_server("scheduled");
  const std::string idle = make_server("idle");  // due, but not running: left alone
  for (const auto& s : {f, idle}) {
    ASSERT_TRUE(set_saved_server_folder(*app, s).ok());
    ASSERT_TRUE(update_server_config(s, [](ServerConfig& c) { c.restart_enabled = true; }).ok());
  }
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t before = child_pid(f);
  const uint64_t t0 = unix_now();
  run_task(*app, scheduled_restart_loop(*app));
  const uint32_t after = child_pid(f);
  EXPECT_NE(after, before);
  EXPECT_NE(after, 0u);
  auto stored = load_server_config(f).last_restart_unix;
  ASSERT_TRUE(stored.has_value());
  EXPECT_GE(*stored, t0);
  EXPECT_LE(*stored, t0 + 2);  // the time of the due test, not of the end of the restart
  EXPECT_FALSE(load_server_config(idle).last_restart_unix.has_value());
  EXPECT_TRUE(processes_in(idle).empty());
  // Not due again yet.
  ASSERT_TRUE(ready(f, 2));
  run_task(*app, scheduled_restart_loop(*app));
  EXPECT_EQ(child_pid(f), after);
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

TEST_F(Supervision, ThePidFileFindsTheServerAfterAnApplicationRestart) {
  const std::string f = make_server("survivor");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t pid = pid_of(f);
  app.reset();  // the program ends; the server goes on
  app = make_app(dir.path() / "data");
  EXPECT_FALSE(process_ended(pid));
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  const auto stop = on("stop_server", f);  // over RCON
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_TRUE(wait_until([&] { return process_ended(pid); }));
  EXPECT_EQ(on("is_server_running", f).payload, "false");
  EXPECT_FALSE(fs::exists(fs::path(f) / "kettleway-server.pid"));
}

// ---- A server lives beside the program: what an earlier run, another program or a kill left.

// A server an earlier run left running (the program killed, or quit from the tray) is the folder's
// server whoever started it: a start is refused even with its port changed since (the port test
// can't see it then).
TEST_F(Supervision, AServerAnEarlierRunLeftIsNeverStartedTwice) {
  const std::string f = make_server("left");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t pid = pid_of(f);
  app.reset();  // the program ends; the server goes on
  app = make_app(dir.path() / "data");
  ASSERT_TRUE(write_server_properties(f, {{"server-port", std::to_string(free_port_pair())}}).ok());
  EXPECT_EQ(on("start_server", f).payload, "Server is already running");
  EXPECT_EQ(processes_in(f), std::vector<uint32_t>{pid});
}

// A restart of a server an earlier run left: the restart waits until it has saved its world and
// ended before it starts it anew.
TEST_F(Supervision, ARestartOfAServerAnEarlierRunLeftWaitsForItsEnd) {
  const std::string f = make_server("slow-left", {"stop_delay_ms=3000"});
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t before = pid_of(f);
  app.reset();
  app = make_app(dir.path() / "data");
  const auto restarted = on("restart_server", f);
  ASSERT_TRUE(restarted.ok) << restarted.payload;
  EXPECT_TRUE(process_ended(before));
  const uint32_t after = child_pid(f);
  EXPECT_NE(after, 0u);
  EXPECT_EQ(processes_in(f), std::vector<uint32_t>{after});
  ASSERT_TRUE(ready(f));
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

// Two programs (two data folders) on one server folder: the first one's server crashed unseen and
// the second started it anew. The first one's status check forgets its own ended process without
// taking the new process's pid file along: it reports the server running and refuses a start.
TEST_F(Supervision, AnEndedProcessTakesOnlyItsOwnPidFileAlong) {
  const std::string f = make_server("shared");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t first = child_pid(f);
  (void)call("send_server_command", {{"folder", f}, {"command", "fake crash"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(first); }));
  auto other = make_app(dir.path() / "data-other");
  auto on_other = [&](const std::string& name) {
    return test::call(*other, command_registry(), name, {{"folder", f}});
  };
  const auto started = on_other("start_server");
  ASSERT_TRUE(started.ok) << started.payload;
  const uint32_t second = pid_of(f);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  EXPECT_EQ(pid_of(f), second) << "the other program's pid file was removed";
  EXPECT_EQ(on("start_server", f).payload, "Server is already running");
  EXPECT_EQ(processes_in(f), std::vector<uint32_t>{second});
  const auto stop = on_other("stop_server");
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_TRUE(wait_until([&] { return process_ended(second); }));
}

// A server that crashed, or was stopped under another name of its folder, starts again at once,
// though no status check has seen it end (a start from the local API or a rule, no page polling).
TEST_F(Supervision, AnEndedServerStartsAgainWithoutAStatusCheck) {
  const std::string f = make_server("again");
  const std::string link = (dir.path() / "again-link").string();
  fs::create_directory_symlink(f, link);
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  uint32_t pid = child_pid(f);
  (void)call("send_server_command", {{"folder", f}, {"command", "fake crash"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  auto again = on("start_server", f);
  ASSERT_TRUE(again.ok) << "after a crash: " << again.payload;
  ASSERT_TRUE(ready(f, 2));

  pid = child_pid(f);
  const auto stop = on("stop_server", link);
  ASSERT_TRUE(stop.ok) << stop.payload;
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  again = on("start_server", f);
  ASSERT_TRUE(again.ok) << "after a stop under another name: " << again.payload;
  ASSERT_TRUE(ready(f, 3));
  EXPECT_EQ(on("start_server", link).payload, "Server is already running");
  EXPECT_EQ(processes_in(f).size(), 1u);
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

// The program killed right after a start made the server's process, before its pid file named it:
// the next run knows that server, reports it running, refuses a second one and stops it.
TEST(SupervisionKilledStartChild, Run) {
  const auto folder = test::child_argument("--kw-killed-start=");
  if (!folder) GTEST_SKIP() << "run by Supervision.AStartKilledRightAfterItsSpawnLeavesAKnownServer";
  auto app = make_app(fs::path(*folder).parent_path() / "data-killed");
  set_start_hook_for_tests([](StartStep step, uint32_t) {
    if (step != StartStep::Spawned) return;
    test::child_says("ready");
    std::this_thread::sleep_for(60s);  // the kill comes here
  });
  (void)test::call(*app, command_registry(), "start_server", {{"folder", *folder}});
  test::child_says("done");
  std::_Exit(0);
}

TEST_F(Supervision, AStartKilledRightAfterItsSpawnLeavesAKnownServer) {
  const std::string f = make_server("killed");
  const test::KilledChild run = test::run_child("SupervisionKilledStartChild.Run", "--kw-killed-start=" + f, 0us);
  ASSERT_TRUE(run.started) << run.out;
  ASSERT_FALSE(run.finished) << run.out;
  const std::vector<uint32_t> made = processes_in(f);
  ASSERT_EQ(made.size(), 1u) << "the killed start made no server";
  EXPECT_EQ(on("is_server_running", f).payload, "true");
  EXPECT_EQ(pid_of(f), made[0]);
  EXPECT_EQ(on("start_server", f).payload, "Server is already running");
  const auto stop = on("stop_server", f);
  EXPECT_TRUE(stop.ok) << stop.payload;
  EXPECT_TRUE(wait_until([&] { return process_ended(made[0]); }));
  EXPECT_EQ(on("is_server_running", f).payload, "false");
}

// A link to a server folder repointed at another server's folder while a start through it is under
// way: the server runs in the folder the link led to when the start began, or the start is refused
// (before its RCON settings were written, they went to the other folder); never in the other folder.
TEST_F(Supervision, ALinkRepointedDuringAStartNeverStartsTheOtherFolder) {
  const std::string a = make_server("first-target");
  const std::string b = make_server("second-target");
  const fs::path link = dir.path() / "moving";
  struct Case {
    StartStep step;
    bool starts;
  };
  for (const Case c : {Case{StartStep::Resolved, false}, Case{StartStep::Configured, true}}) {
    SCOPED_TRACE(static_cast<int>(c.step));
    fs::remove(link);
    fs::create_directory_symlink(a, link);
    set_start_hook_for_tests([&](StartStep step, uint32_t) {
      if (step != c.step) return;
      const fs::path next = dir.path() / "moving.next";
      fs::create_directory_symlink(b, next);
      fs::rename(next, link);
    });
    const auto started = on("start_server", link.string());
    set_start_hook_for_tests(nullptr);
    EXPECT_TRUE(processes_in(b).empty()) << "started in the folder the link was moved to";
    if (c.starts) {
      EXPECT_TRUE(started.ok) << started.payload;
      EXPECT_EQ(processes_in(a).size(), 1u);
      EXPECT_EQ(pid_of(a), child_pid(link.string()));
    } else {
      EXPECT_EQ(started.payload,
                "Failed to start server: " + link.string() + " was moved or replaced while the server was starting");
      EXPECT_TRUE(processes_in(a).empty());
    }
    for (const std::string& f : {a, b})
      for (uint32_t pid : processes_in(f)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(stopped(link.string()));
  }
  // The other folder's own start runs alone.
  const auto other = on("start_server", b);
  EXPECT_TRUE(other.ok) << other.payload;
  EXPECT_EQ(processes_in(b).size(), 1u);
}

TEST_F(Supervision, ForgeArgumentFilesAndTheJavaRuntimeChoice) {
  const std::string f = make_server("forge");
  fs::remove(fs::path(f) / "fake-server.jar");
  auto laid = run_program("java", {"-XX:-UsePerfData", "-jar", kJar.string(), "--layout", "forge", f, "1.20.1-47.2.0"});
  ASSERT_TRUE(laid.ok() && laid->exit_code == 0) << (laid.ok() ? laid->err : laid.error());
  const std::vector<std::string> args = {"@user_jvm_args.txt",
                                         "@libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt", "nogui"};

  // The user's own lines in user_jvm_args.txt stay, below the program's memory lines; an old
  // memory line of theirs goes.
  std::ofstream(fs::path(f) / "user_jvm_args.txt") << "# mine\n-Xmx8G\n-Dmy.custom=1\n";
  const std::string jvm_args = "-Xmx256M\n-Xms256M\n# mine\n-Dmy.custom=1\n";
  auto jvm_args_file = [&] {
    std::ifstream in(fs::path(f) / "user_jvm_args.txt");
    return std::string((std::istreambuf_iterator<char>(in)), {});
  };

  // Java 17 is not installed for the program and cannot be fetched: "java" from PATH.
  ASSERT_TRUE(on("start_server", f).ok);
  std::vector<std::string> expected = {"java"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(cmdline_of(child_pid(f)), expected);
  EXPECT_EQ(jvm_args_file(), jvm_args);
  ASSERT_TRUE(ready(f));
  EXPECT_TRUE(on("stop_server", f).ok);
  ASSERT_TRUE(stopped(f));

  // With the program's own Java 17 in place (here the system's), that one runs.
  const fs::path java17 = dir.path() / "data" / "java" / "17" / "bin" / "java";
  fs::create_directories(java17.parent_path());
  fs::create_symlink(test::system_java(), java17);
  ASSERT_TRUE(on("start_server", f).ok);
  expected[0] = java17.string();
  EXPECT_EQ(cmdline_of(child_pid(f)), expected);
  EXPECT_EQ(jvm_args_file(), jvm_args) << "a second start wrote another text";
  ASSERT_TRUE(ready(f, 2));
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

// The program's Java runtime trickles in (64 bytes every 100 ms, stated as 1 GB): the download ends
// once it falls behind its pace, and the start goes on with the system's Java, its console saying
// why before the server's first line.
TEST_F(Supervision, AJavaDownloadThatTricklesFallsBackToTheSystemsJavaAndSaysWhy) {
  test::StandInHttp adoptium;
  test::StandInReply trickle{200, {{"Content-Length", "1000000000"}}, std::string(64 * 1024, 'x')};
  trickle.chunk_size = 64;
  trickle.chunk_interval = 100ms;
  adoptium.route("GET", "/v3/binary/latest/17/*", trickle);
  app->endpoints().set("adoptium", adoptium.url());
  app->part<DownloadPace>() = DownloadPace{1s, 1024};
  const std::string f = make_server("trickle");
  ASSERT_TRUE(update_server_config(f, [](ServerConfig& c) { c.manual_mc_version = "1.20.4"; }).ok());

  auto started = on("start_server", f);
  ASSERT_TRUE(started.ok) << started.payload;
  EXPECT_EQ(cmdline_of(child_pid(f)).at(0), "java");
  ASSERT_TRUE(ready(f));
  const std::vector<std::string> lines = capture(f);
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(
      lines[0].starts_with("[Kettleway] Starting with the system's Java instead of Java 17, which could not "
                           "be set up: Failed to read Java 17 download: The download is too slow: "))
      << lines[0];
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

TEST_F(Supervision, AStartThatFailsAfterItsSpawnLeavesNothingRunning) {
  // The Java download stalls; meanwhile `running` is poisoned, so the start fails only after it has
  // created the process.
  test::StandInHttp adoptium;
  test::StandInReply slow{404};
  slow.delay = 1500ms;
  adoptium.route("", "/*", slow);
  app->endpoints().set("adoptium", adoptium.url());
  const std::string f = make_server("doomed");
  fs::remove(fs::path(f) / "fake-server.jar");
  ASSERT_TRUE(
      run_program("java", {"-XX:-UsePerfData", "-jar", kJar.string(), "--layout", "forge", f, "1.20.1-47.2.0"}).ok());
  auto start = std::async(std::launch::async, [&] { return on("start_server", f); });
  ASSERT_TRUE(adoptium.wait_for_requests(1, 10s));
  app->state().running.poison();
  EXPECT_EQ(start.get().payload, "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(fs::path(f) / "kettleway-server.pid"));
  EXPECT_TRUE(processes_in(f).empty()) << "the spawned server was left running";
}

TEST_F(Supervision, BadFoldersGetThePlainMessages) {
  const std::string missing = (dir.path() / "missing").string();
  auto start = on("start_server", missing);
  EXPECT_FALSE(start.ok);
  EXPECT_FALSE(fs::exists(missing));
  for (auto name : {"stop_server", "restart_server"})
    EXPECT_EQ(on(name, missing).payload, "Server is not running") << name;
  EXPECT_EQ(call("send_server_command", {{"folder", missing}, {"command", "list"}}).payload, "Server is not running");
  EXPECT_EQ(on("is_server_running", missing).payload, "false");
  EXPECT_EQ(on("is_restarting", missing).payload, "false");
  EXPECT_EQ(on("get_server_run_state", missing).payload, R"({"running":false,"restarting":false})");
  EXPECT_EQ(on("get_console_capture", missing).payload, "[]");
  EXPECT_EQ(call("read_server_log", {{"folder", missing}, {"offset", 0}}).payload, R"({"lines":[],"next_offset":0})");
  EXPECT_NE(call("read_server_log", {{"folder", missing}, {"offset", -1}}).payload.find("invalid args `offset`"),
            std::string::npos);

  // A folder with no server in it.
  const fs::path empty = dir.path() / "empty";
  fs::create_directories(empty);
  EXPECT_EQ(on("start_server", empty.string()).payload,
            "No .jar file found in " + empty.string() + ". Make sure this folder contains your Minecraft server jar.");
  EXPECT_FALSE(fs::exists(empty / "kettleway-server.pid"));

  // A Rust server: without its program, and with a program that cannot be run.
  const fs::path rust = dir.path() / "rust";
  fs::create_directories(rust);
  ASSERT_TRUE(update_server_config(rust.string(), [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  EXPECT_EQ(on("start_server", rust.string()).payload,
            "RustDedicated not found in " + rust.string() + ". Run the setup wizard's install/update step first.");
  std::ofstream(rust / "RustDedicated") << "not a program";
  EXPECT_EQ(on("start_server", rust.string()).payload, "Failed to start server: Permission denied (os error 13)");
  EXPECT_FALSE(fs::exists(rust / "kettleway-server.pid"));
  EXPECT_TRUE(app->state().running.lock()->empty());
  EXPECT_TRUE(app->state().starting.lock()->empty());
}

// RustDedicated runs only as a regular file of the server folder: a link there, to a script outside,
// is refused in the path rule's words and never run (nor handed the RCON password); the folder's
// own program runs with its arguments.
TEST_F(Supervision, ARustServerRunsOnlyItsOwnProgram) {
  const fs::path rust = dir.path() / "rust";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(rust);
  fs::create_directories(outside);
  ASSERT_TRUE(update_server_config(rust.string(), [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  // Each writes what it was started with to ran.txt in its working folder, the server folder.
  auto script = [](const fs::path& at, const std::string& says) {
    std::ofstream(at) << "#!/bin/sh\necho " << says << " \"$@\" > ran.txt\n";
    fs::permissions(at, fs::perms(0755));
  };
  script(outside / "RustDedicated", "outside");
  fs::create_symlink(outside / "RustDedicated", rust / "RustDedicated");
  EXPECT_EQ(on("start_server", rust.string()).payload, "Refusing unsafe path: RustDedicated");
  fs::create_directories(outside / "folder");
  fs::remove(rust / "RustDedicated");
  fs::create_directory_symlink(outside / "folder", rust / "RustDedicated");
  EXPECT_EQ(on("start_server", rust.string()).payload, "Refusing unsafe path: RustDedicated");
  EXPECT_FALSE(fs::exists(rust / "ran.txt"));
  EXPECT_TRUE(app->state().running.lock()->empty());

  fs::remove(rust / "RustDedicated");
  script(rust / "RustDedicated", "inside");
  auto started = on("start_server", rust.string());
  ASSERT_TRUE(started.ok) << started.payload;
  std::string ran;
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(rust / "ran.txt");
    ran.assign(std::istreambuf_iterator<char>(in), {});
    return !ran.empty();
  }));
  EXPECT_TRUE(ran.starts_with("inside -batchmode -nographics +server.identity kettleway +rcon.port ")) << ran;
  EXPECT_TRUE(wait_until([&] { return on("is_server_running", rust.string()).payload == "false"; }));
}

// ---- One folder, two names: a link to it, a bind mount of it.

// A Rust server folder whose game server is a script that runs until it is killed: a start of it
// costs no more than a shell.
fs::path stand_in_server(const fs::path& f) {
  fs::create_directories(f);
  EXPECT_TRUE(update_server_config(f.string(), [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  std::ofstream(f / "RustDedicated") << "#!/bin/sh\nexec sleep 600\n";
  fs::permissions(f / "RustDedicated", fs::perms(0755));
  return f;
}

// Starts one server through `one` and `other`, two names of its folder, at the same instant,
// `trials` times, ending what ran after each. Answers what went wrong, empty when each time
// exactly one start ran and the other was refused as already running.
std::string start_through_two_names(App& app, const std::string& one, const std::string& other, int trials) {
  auto running_pids = [&] {
    std::set<uint32_t> pids;
    for (const std::string& name : {one, other})
      for (uint32_t pid : processes_in(name)) pids.insert(pid);
    return pids;
  };
  auto runs = [&](const std::string& name) {
    return test::call(app, command_registry(), "is_server_running", {{"folder", name}}).payload == "true";
  };
  int twice = 0;
  std::string other_faults;
  for (int trial = 0; trial < trials; ++trial) {
    std::atomic<int> ready{0};
    auto start = [&](const std::string& name) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      return test::call(app, command_registry(), "start_server", {{"folder", name}});
    };
    auto a = std::async(std::launch::async, start, one);
    auto b = std::async(std::launch::async, start, other);
    const std::vector<test::Answer> answers = {a.get(), b.get()};
    const auto started = std::count_if(answers.begin(), answers.end(), [](const test::Answer& x) { return x.ok; });
    if (started == 2) ++twice;
    for (const test::Answer& x : answers)
      if (!x.ok && x.payload != "Server is already running") other_faults += "; refused with: " + x.payload;
    if (started == 0) other_faults += "; neither started";
    for (uint32_t pid : running_pids()) ::kill(static_cast<pid_t>(pid), SIGKILL);
    if (!wait_until([&] { return running_pids().empty() && !runs(one) && !runs(other); }, std::chrono::minutes(1)))
      return "trial " + std::to_string(trial) + ": the stand-in did not end";
  }
  if (twice == 0 && other_faults.empty()) return {};
  return "started twice in " + std::to_string(twice) + " of " + std::to_string(trials) + " trials" + other_faults;
}

// Exactly one start runs however the folder is named: its path and a link to it.
TEST_F(Supervision, StartsThroughALinkAndTheFolderAtOnceMakeOneServer) {
  const fs::path f = stand_in_server(dir.path() / "linked");
  servers.push_back(f);
  const fs::path link = dir.path() / "link-to-linked";
  fs::create_directory_symlink(f, link);
  EXPECT_EQ(start_through_two_names(*app, f.string(), link.string(), 50), "");
}

// The same through a bind mount, which is another folder by its path but the same by its device
// and inode. Mounted in a mount namespace private to a process of its own, so that the mount goes
// with it however it ends.
TEST_F(Supervision, StartsThroughABindMountAndTheFolderAtOnceMakeOneServer) {
  const fs::path f = stand_in_server(dir.path() / "mounted");
  const fs::path at = dir.path() / "mount-of-mounted";
  servers.push_back(f);
  servers.push_back(at);
  const std::string said = test::in_bind_mount("SupervisionBindMountChild.Run", f, at);
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "");
}

TEST(SupervisionBindMountChild, Run) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by Supervision.StartsThroughABindMountAndTheFolderAtOnceMakeOneServer";
  auto own = make_app(mount->from.parent_path() / "data-mounted");
  const std::string said = start_through_two_names(*own, mount->from.string(), mount->at.string(), 50);
  test::report_to_parent(said);
}

// ---- Ctrl-C: a child process runs the program's shutdown task with two servers running.

constexpr const char* kChildEnv = "KW_SUPERVISION_CTRL_C_DIR";

TEST(SupervisionCtrlCChild, TwoServers) {
  const char* where = std::getenv(kChildEnv);
  if (!where) GTEST_SKIP() << "run by Supervision.CtrlCStopsTheRunningServersAndExitsZero";
  const fs::path base(where);
  auto app = make_app(base / "data");
  app->set_exit_handler([](int code) {
    std::fflush(stdout);
    std::_Exit(code);
  });
  app->runtime().spawn(shutdown_on_ctrl_c(*app));
  for (const char* name : {"one", "two"}) {
    const std::string f = (base / name).string();
    ASSERT_TRUE(set_saved_server_folder(*app, f).ok());
    auto a = test::call(*app, command_registry(), "start_server", {{"folder", f}});
    ASSERT_TRUE(a.ok) << a.payload;
  }
  for (const char* name : {"one", "two"}) {
    const std::string f = (base / name).string();
    ASSERT_TRUE(wait_until([&] {
      auto lines = get_console_capture(app->state(), f);
      return std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.find("Done (") != std::string::npos; });
    }));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(60s);  // the signal ends this process
  ADD_FAILURE() << "no signal came";
}

TEST_F(Supervision, CtrlCStopsTheRunningServersAndExitsZero) {
  // Each takes a while to save its world once asked to stop.
  for (const char* name : {"one", "two"}) make_server(name, {"stop_delay_ms=1500"});
  // The child runs in a process group of its own; a terminal's Ctrl-C goes to the whole group.
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back(std::string(kChildEnv) + "=" + dir.path().string());
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SupervisionCtrlCChild.TwoServers";
  char exe[] = "/proc/self/exe";
  char* argv[] = {exe, filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, exe, &fa, &attr, argv, envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(out[1]);

  // Wait for "ready" among the child's output.
  std::string seen;
  char buf[4096];
  const auto limit = std::chrono::steady_clock::now() + 40s;
  while (seen.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < limit) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    seen.append(buf, static_cast<size_t>(n));
  }
  ASSERT_NE(seen.find("ready\n"), std::string::npos) << seen;
  std::vector<uint32_t> pids;
  for (const auto& f : servers) pids.push_back(read_pid_file(f.string()).value_or(0));
  ASSERT_TRUE(pids[0] && pids[1]);

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(-child, SIGINT), 0);
  int status = 0;
  pid_t w = 0;
  // It gives the stops 8 s at most, then exits; the rest is room for a busy machine.
  while ((w = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - signalled < 8s + 30s)
    std::this_thread::sleep_for(20ms);
  ::close(out[0]);
  ASSERT_EQ(w, child) << "the program did not exit";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Each server was asked to stop (it did not just get the terminal's signal), and had saved its
  // world and ended by the time the program had: the program waits for its servers (within its 8 s).
  // (The child's guard kills whatever the program leaves behind as soon as it has ended: a server
  // still saving then would never write its last line.)
  for (size_t i = 0; i < servers.size(); ++i) {
    EXPECT_TRUE(wait_until([&] { return process_ended(pids[i]); }, 15s)) << servers[i];
    std::ifstream log(servers[i] / "logs" / "latest.log");
    std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("Stopping the server"), std::string::npos) << servers[i];
    EXPECT_NE(text.find("All dimensions are saved"), std::string::npos)
        << servers[i] << ": ended before it had saved its world\n"
        << text;
  }
}

// The test host ends as the program does when its terminal goes (SIGHUP): it stops its running
// known server, waits for it, and exits with 0; the server has ended with it, not gone on alone.
TEST_F(Supervision, TheTestHostStopsItsServersOnAHangupAndExitsZero) {
  if (!test::kProgramsBuilt) GTEST_SKIP() << "this build leaves the test host out";
  const std::string f = make_server("hung-up", {"stop_delay_ms=1500"});
  const fs::path data = dir / "host-data";
  fs::create_directories(data);
  std::ofstream(data / "kettleway-settings.json") << json{{"known_servers", {f}}}.dump();
  const std::string script = std::string(test::kHostScriptFunctions) + R"sh(
host=$1; data=$2; folder=$3; out=$4
start_host $host $data $out
ipc start_server $folder >/dev/null
wait_ready $folder
servers=$(in_folder $folder)
[ -n "$servers" ] || { echo "the server did not start"; cat $out.err; kill -KILL $pid; exit 0; }
end_host HUP 1
left=""; for s in $servers; do alive $s && left="$left $s"; done
echo "servers left running:${left:- none}"
)sh";
  auto ran = run_program_limited("sh",
                                 {"-c", script, "sh", (fs::path(KW_BINARY_DIR) / "kettleway-test-host").string(),
                                  data.string(), f, (dir / "host.out").string()},
                                 std::chrono::minutes(5), true);
  ASSERT_TRUE(ran) << ran.error();
  EXPECT_EQ(ran->out, "ended with 0\nservers left running: none\n") << test::read_file(dir / "host.out.err");
  std::ifstream log(fs::path(f) / "logs" / "latest.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("Stopping the server"), std::string::npos) << "it was not asked to stop";
}

}  // namespace
}  // namespace kw
