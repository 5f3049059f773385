// A stop is not an end: a server's record (its pid file) stays until its process has ended, so a
// server still saving its world when the program goes is known to the next run, which refuses a
// second server on that world and can still stop it; a restart never starts a server beside one
// still saving. And the program's log says what its servers do, one line each.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/process.h"
#include "rcon/rcon.h"
#include "server_files/properties.h"
#include "server_process/server_state.h"
#include "settings/credentials.h"
#include "settings/server_identity.h"
#include "support/fake_server.h"
#include "support/files.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::process_ended;
using test::processes_in;
using test::wait_until;

struct StopIsNotAnEnd : test::FakeServerTest {
  bool has_record(const std::string& f) { return fs::exists(fs::path(f) / "kettleway-server.pid"); }

  // The stop word goes to standard input: no RCON password any more, in the keyring or the folder.
  void without_rcon(const std::string& f) {
    auto id = get_server_id(*app, f);
    ASSERT_TRUE(id.ok());
    ASSERT_TRUE(rcon_password_entry(*id).remove(*app).ok());
    ASSERT_TRUE(write_server_properties(f, {{"rcon.password", ""}}).ok());
  }
};

std::string still_stopping(uint32_t pid) {
  return "Server is still stopping: it is saving its world (process " + std::to_string(pid) +
         "). Start it again once it has stopped.";
}

// The program goes (killed, or ended from the tray) right after a stop was delivered, over RCON or
// standard input, while the server still saves its world: the next run knows it as stopping.
TEST_F(StopIsNotAnEnd, AServerStillSavingWhenTheProgramGoesIsKnownToTheNextRun) {
  for (const bool rcon : {true, false}) {
    SCOPED_TRACE(rcon ? "over RCON" : "on standard input");
    const std::string f = make_server(rcon ? "slow-rcon" : "slow-stdin", {"stop_delay_ms=25000"});
    ASSERT_TRUE(on("start_server", f).ok);
    ASSERT_TRUE(ready(f));
    const uint32_t pid = child_pid(f);
    if (!rcon) without_rcon(f);
    ASSERT_TRUE(on("stop_server", f).ok);
    ASSERT_TRUE(wait_until([&] { return lines_with(f, "Stopping the server") > 0; }));
    EXPECT_TRUE(has_record(f)) << "the record went with the stop";
    app.reset();  // the program goes; the server saves on
    app = test::make_supervision_app(dir.path() / "data");
    ASSERT_FALSE(process_ended(pid));
    EXPECT_EQ(on("is_server_running", f).payload, "true");
    EXPECT_EQ(on("start_server", f).payload, still_stopping(pid));
    EXPECT_EQ(processes_in(f), std::vector<uint32_t>{pid});
    // A stop reaches it, and its record goes once it has ended.
    const auto stop = on("stop_server", f);
    EXPECT_TRUE(stop.ok) << stop.payload;
    if (!process_ended(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
    ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
    EXPECT_EQ(on("is_server_running", f).payload, "false");
    EXPECT_FALSE(has_record(f));
  }
}

// While this run's own child saves its world, a start says it is stopping; the record goes with the
// process, seen by the watcher or a status check.
TEST_F(StopIsNotAnEnd, ThisRunsServerIsStoppingUntilItHasEnded) {
  const std::string f = make_server("slow-own", {"stop_delay_ms=3000"});
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t pid = child_pid(f);
  ASSERT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(has_record(f));
  EXPECT_EQ(on("start_server", f).payload, still_stopping(pid));
  ASSERT_TRUE(wait_until([&] { return process_ended(pid); }));
  EXPECT_TRUE(stopped(f));
  EXPECT_FALSE(has_record(f));
  EXPECT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

// A restart of a server an earlier run left, whose stop outlasts the restart's wait: the start is
// tried all the same, and refused while the old process saves (its port changed meanwhile, so the
// port test cannot see it).
TEST_F(StopIsNotAnEnd, ARestartNeverStartsBesideAServerStillSaving) {
  const std::string f = make_server("slow-restart", {"stop_delay_ms=25000"});
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const uint32_t old = child_pid(f);
  app.reset();
  app = test::make_supervision_app(dir.path() / "data");
  app->state().timings.restart_polls = 100;  // 10 s, well within the save
  auto restart = std::async(std::launch::async, [&] { return on("restart_server", f); });
  ASSERT_TRUE(wait_until([&] {
    return test::read_file(fs::path(f) / "logs" / "latest.log").find("Stopping the server") != std::string::npos;
  }));
  ASSERT_TRUE(write_server_properties(f, {{"server-port", std::to_string(test::free_port_pair())}}).ok());
  EXPECT_EQ(restart.get().payload, still_stopping(old));
  EXPECT_EQ(processes_in(f), std::vector<uint32_t>{old});
}

// One line each when a server starts, is ready, is asked to stop, has stopped, ends unexpectedly and
// is restarted, with its name and folder.
TEST_F(StopIsNotAnEnd, TheLogSaysWhatTheServersDo) {
  const std::string f = make_server("logged");
  const std::string who = "Server logged (" + f + ") ";
  // Stopped, and its end said: the end is logged before its record goes, which may come a moment
  // after the status has found the process gone.
  const auto ended = [&](const std::string& folder) {
    return stopped(folder) && wait_until([&] { return !fs::exists(fs::path(folder) / "kettleway-server.pid"); });
  };
  testing::internal::CaptureStderr();
  std::vector<uint32_t> pids;
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  pids.push_back(child_pid(f));
  ASSERT_TRUE(on("stop_server", f).ok);
  ASSERT_TRUE(ended(f));
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 2));
  pids.push_back(child_pid(f));
  (void)call("send_server_command", {{"folder", f}, {"command", "fake crash"}});
  ASSERT_TRUE(wait_until([&] { return process_ended(pids[1]); }));
  ASSERT_TRUE(ended(f));
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f, 3));
  pids.push_back(child_pid(f));
  const auto restarted = on("restart_server", f);
  ASSERT_TRUE(restarted.ok) << restarted.payload;
  pids.push_back(child_pid(f));
  ASSERT_TRUE(ready(f, 4));
  ASSERT_TRUE(on("stop_server", f).ok);
  ASSERT_TRUE(ended(f));
  const std::string log = testing::internal::GetCapturedStderr();
  auto process = [&](size_t i) { return "(process " + std::to_string(pids[i]) + ")"; };
  const std::vector<std::string> expected = {
      who + "started " + process(0),
      who + "is ready",
      who + "was asked to stop " + process(0),
      who + "has stopped " + process(0),
      who + "started " + process(1),
      who + "is ready",
      who + "stopped unexpectedly (process " + std::to_string(pids[1]) + ", exit code 1)",
      who + "started " + process(2),
      who + "is ready",
      who + "was asked to stop " + process(2),
      who + "has stopped " + process(2),
      who + "started " + process(3),
      who + "restarted",
      who + "was asked to stop " + process(3),
      who + "has stopped " + process(3),
  };
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = log.find(line + "\n", at);
    ASSERT_NE(found, std::string::npos) << "missing, or out of order: " << line << "\nin:\n" << log;
    at = found + line.size();
  }
}

// The statistics of a server look at its own processes only: its measured process gone (or not yet
// chosen), the way to it is read, not the machine's whole process table.
TEST_F(StopIsNotAnEnd, StatisticsReadOnlyTheServersOwnProcesses) {
  const std::string f = make_server("measured");
  ASSERT_TRUE(on("start_server", f).ok);
  ASSERT_TRUE(ready(f));
  const auto stats = on("get_server_stats", f);
  ASSERT_TRUE(stats.ok) << stats.payload;
  {
    auto system = app->state().system.lock();
    EXPECT_NE(system->find(child_pid(f)), nullptr);
    EXPECT_EQ(system->find(1), nullptr) << "the whole process table was read";
  }
  EXPECT_TRUE(on("stop_server", f).ok);
  EXPECT_TRUE(stopped(f));
}

}  // namespace
}  // namespace kw
