// Console capture: the line rules, the bounded queue per folder, the reader tasks on real pipes, and
// the small ServerState operations (remote stops, the restarting mark, poisoned locks).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/app.h"
#include "platform/process.h"
#include "server_process/console.h"
#include "server_process/server_log.h"
#include "server_process/server_state.h"
#include "settings/detection.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

Lines split(const std::vector<std::string>& pieces) {
  ConsoleLineSplitter s;
  Lines out;
  for (const auto& p : pieces) s.feed(p, [&](std::string_view l) { out.emplace_back(l); });
  s.finish([&](std::string_view l) { out.emplace_back(l); });
  return out;
}

TEST(ConsoleCapture, LineRules) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::vector<std::string> pieces;
    Lines lines;
  } cases[] = {
      {{"abc\r\n"}, {"abc"}},
      {{"abc\r\r\n"}, {"abc\r"}},
      {{"\n"}, {""}},
      {{"a\rb\n"}, {"a\rb"}},
      {{"xyz"}, {"xyz"}},                              // a last line without a line feed
      {{"xyz\r"}, {"xyz\r"}},                          // ... is kept as it is
      {{"ab", "c\r", "\nd", "ef\n"}, {"abc", "def"}},  // lines across reads
      // Bytes that are not UTF-8 are repaired, and the lines after them still come.
      {{"ok\n", "bad\xff\xfe", "byte\n", "after\n"}, {"ok", "bad" + fffd + fffd + "byte", "after"}},
      {{"caf\xc3", "\xa9\n"}, {"caf\xc3\xa9"}},  // a character cut between two reads is whole
      {{"\xe2\x82\n"}, {fffd}},                  // a truncated sequence at the line end
  };
  for (const auto& c : cases) EXPECT_EQ(split(c.pieces), c.lines) << ::testing::PrintToString(c.pieces);
}

TEST(ConsoleCapture, QueueKeepsTheLastThousandLinesPerFolderTextExactly) {
  ServerState state;
  push_console_line(state, "/srv/b", "other");
  for (int i = 1; i <= 1001; ++i) push_console_line(state, "/srv/a", "line " + std::to_string(i));
  auto a = get_console_capture(state, "/srv/a");
  ASSERT_EQ(a.size(), 1000u);
  EXPECT_EQ(a.front(), "line 2");
  EXPECT_EQ(a.back(), "line 1001");
  EXPECT_EQ(get_console_capture(state, "/srv/b"), Lines{"other"});
  EXPECT_TRUE(get_console_capture(state, "/srv/a/").empty());  // another folder text
  EXPECT_TRUE(get_console_capture(state, "/never").empty());
  // Wrapping many times keeps the order.
  for (int i = 1002; i <= 3500; ++i) push_console_line(state, "/srv/a", "line " + std::to_string(i));
  a = get_console_capture(state, "/srv/a");
  EXPECT_EQ(a.front(), "line 2501");
  EXPECT_EQ(a.back(), "line 3500");
}

// The line each game and platform obeys as a stop, and lines it answers as unknown commands: the
// Bukkit family matches command names in any letter case, the others only as written.
TEST(ConsoleCapture, OnlyTheGamesOwnStopLineIsAStop) {
  const std::string bukkit_family[] = {"Paper", "Purpur", "Spigot", "Bukkit", kPlatformBukkitUndetected};
  const std::string exact[] = {"Vanilla", "Fabric", "Forge", "NeoForge", kPlatformModdedUndetected, "paper", ""};
  const struct {
    const char* line;
    bool minecraft, bukkit;  // a stop on exact platforms, on the Bukkit family
  } minecraft[] = {
      {"stop", true, true},        {"/stop", true, true},       {"STOP", false, true},      {"/Stop", false, true},
      {"sTOp", false, true},       {"/Stop now", false, false}, {"STOP now", false, false}, {"stop ", false, false},
      {" Stop", false, false},     {"//stop", false, false},    {"quit", false, false},     {"QUIT", false, false},
      {"st\u00f6p", false, false},
  };
  for (const auto& c : minecraft) {
    for (const auto& p : exact)
      EXPECT_EQ(is_stop_console_command(GameType::Minecraft, p, c.line), c.minecraft) << c.line << " on " << p;
    for (const auto& p : bukkit_family)
      EXPECT_EQ(is_stop_console_command(GameType::Minecraft, p, c.line), c.bukkit) << c.line << " on " << p;
  }
  const std::pair<const char*, bool> rust[] = {
      {"quit", true}, {"QUIT", false}, {"/quit", false}, {"stop", false}, {"quit now", false}};
  for (const auto& [line, stop] : rust)
    for (const char* p : {"Vanilla", "Paper"})
      EXPECT_EQ(is_stop_console_command(GameType::Rust, p, line), stop) << line;
}

// The game's own word that it is stopping, in each log form; a player saying it is not.
TEST(ConsoleCapture, StoppingLines) {
  const std::pair<const char*, bool> lines[] = {
      {"[12:00:01] [Server thread/INFO]: Stopping the server", true},
      {"[12:00:01] [Server thread/INFO]: Stopping server", true},
      {"[12:00:01 INFO]: Stopping the server\r", true},
      {"[12:00:01] [Server thread/INFO] [minecraft/MinecraftServer]: Stopping server", true},
      {"[12:00:01] [Server thread/INFO]: <Alex> Stopping server", false},
      {"[12:00:01] [Server thread/INFO]: Stopping the server soon", false},
      {"Stopping server", false},
  };
  for (const auto& [line, stopping] : lines) EXPECT_EQ(is_stopping_line(line), stopping) << line;
}

TEST(ConsoleCapture, RemoteStopsRestartingMarksAndPoisonedLocks) {
  ServerState state;
  EXPECT_FALSE(*consume_remote_stop(state, "/srv/a"));
  mark_remote_stop(state, "/srv/a");
  mark_remote_stop(state, "/srv/a");
  EXPECT_FALSE(*consume_remote_stop(state, "/srv/a/"));
  EXPECT_TRUE(*consume_remote_stop(state, "/srv/a"));
  EXPECT_FALSE(*consume_remote_stop(state, "/srv/a"));
  // A stop that takes its own mark back leaves a later stop's mark.
  const uint64_t first = mark_remote_stop(state, "/srv/a");
  (void)mark_remote_stop(state, "/srv/a");
  take_back_stop_mark(state, "/srv/a", first);
  EXPECT_TRUE(*consume_remote_stop(state, "/srv/a"));
  EXPECT_FALSE(*is_restarting(state, "/srv/a"));

  push_console_line(state, "/srv/a", "kept");
  state.console.poison();
  push_console_line(state, "/srv/a", "dropped");  // no error
  EXPECT_TRUE(get_console_capture(state, "/srv/a").empty());
  state.remote_stops.poison();
  mark_remote_stop(state, "/srv/a");  // no error
  EXPECT_EQ(consume_remote_stop(state, "/srv/a").error(), "poisoned lock: another task failed inside");
  state.restarting.poison();
  EXPECT_EQ(is_restarting(state, "/srv/a").error(), "poisoned lock: another task failed inside");
}

TEST(ConsoleCapture, AThrowingHolderPoisonsTheLock) {
  Guarded<int> g;
  try {
    auto l = g.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::exception&) {
  }
  EXPECT_TRUE(g.lock().poisoned());
}

struct EventLog {
  std::mutex mu;
  Lines lines;
  Lines snapshot() {
    std::lock_guard lock(mu);
    return lines;
  }
};

// Runs the two readers of a child as a start does and waits until both have ended.
void capture_child(App& app, const std::string& folder, const std::string& script) {
  SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", script};
  o.pipe_stdin = false;
  auto child = spawn_process(o);
  ASSERT_TRUE(child.ok());
  std::promise<void> out_done, err_done;
  asio::co_spawn(app.runtime().executor(), read_console_stream(app, folder, (*child)->take_stdout()),
                 [&](std::exception_ptr) { out_done.set_value(); });
  asio::co_spawn(app.runtime().executor(), read_console_stream(app, folder, (*child)->take_stderr()),
                 [&](std::exception_ptr) { err_done.set_value(); });
  ASSERT_EQ(out_done.get_future().wait_for(20s), std::future_status::ready);
  ASSERT_EQ(err_done.get_future().wait_for(20s), std::future_status::ready);
  (void)(*child)->wait();
}

TEST(ConsoleCapture, ReadersKeepAndAnnounceEveryLineOfBothStreamsToTheEnd) {
  test::TempDir dir;
  App app{AppOptions{dir.path(), true, 2}};
  EventLog events;
  app.events().add_listener([&](const std::string& name, const nlohmann::json& payload) {
    ASSERT_EQ(name, "server-output");
    std::lock_guard lock(events.mu);
    events.lines.push_back(payload.at("line").get<std::string>());
  });
  push_console_line(app.state(), "/srv/x", "from the previous run");
  capture_child(app, "/srv/x",
                "printf 'abc\\r\\nbad\\377byte\\na\\rb\\n\\nafter\\n'; printf 'oops\\n' >&2; printf 'xyz'");
  Lines expected = {"from the previous run",
                    "abc",
                    "bad\xEF\xBF\xBD"
                    "byte",
                    "a\rb",
                    "",
                    "after",
                    "xyz"};
  Lines got = get_console_capture(app.state(), "/srv/x");
  // The standard-error line is somewhere among them; the standard-output lines keep their order.
  auto err_at = std::find(got.begin(), got.end(), "oops");
  ASSERT_NE(err_at, got.end());
  got.erase(err_at);
  EXPECT_EQ(got, expected);
  Lines announced = events.snapshot();
  EXPECT_EQ(announced.size(), 7u);  // every captured line of this run, once
  EXPECT_EQ(std::count(announced.begin(), announced.end(), "oops"), 1);

  // A flood is drained to its last line: every line announced, the last thousand kept.
  capture_child(app, "/srv/flood", "seq 1 50000");
  Lines kept = get_console_capture(app.state(), "/srv/flood");
  ASSERT_EQ(kept.size(), 1000u);
  EXPECT_EQ(kept.front(), "49001");
  EXPECT_EQ(kept.back(), "50000");
  EXPECT_EQ(events.snapshot().size(), 7u + 50000u);
}

// A listener that fails on every line leaves the lines captured and one trace in the log, with the
// folder and the reason, however many lines it failed on.
TEST(ConsoleCapture, AFailingListenerIsLoggedOncePerStream) {
  test::TempDir dir;
  App app{AppOptions{dir.path(), true, 2}};
  app.events().add_listener(
      [](const std::string&, const nlohmann::json&) { throw std::runtime_error("the page's bridge is closed"); });
  testing::internal::CaptureStderr();
  capture_child(app, "/srv/x", "seq 1 300");
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(get_console_capture(app.state(), "/srv/x").size(), 300u);
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_NE(log.find("/srv/x"), std::string::npos) << log;
  EXPECT_NE(log.find("the page's bridge is closed"), std::string::npos) << log;
}

}  // namespace
}  // namespace kw
