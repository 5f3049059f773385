// The play-session history file: its 30-day window, damaged and non-UTF-8 lines, writers on several
// threads, and the two commands through the dispatcher.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "player_history/player_history.h"
#include "support/call.h"
#include "support/files.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Checks recording and reading play sessions against the exact bytes of a JSON Lines file, one
// object per session. Tests seed that file or let the first recording create it, record through
// record_player_session, then compare the raw text or the list from get_player_history with lines
// built by the helper below. Recording rewrites what is already there, so expected texts cover old
// lines as well as the new one. The helper adds no newline and does not escape the name, so
// callers append "\n" and pass plain names.
std::string session(const std::string& name, uint64_t join, uint64_t leave) {
  return "{\"name\":\"" + name + "\",\"join_ts\":" + std::to_string(join) + ",\"leave_ts\":" + std::to_string(leave) +
         "}";
}

// Timestamps are in milliseconds: 24 * 60 * 60 * 1000.
constexpr uint64_t kDay = 86'400'000;

struct SessionFile : ::testing::Test {
  // Must stay first: members are initialised in declaration order, and the two paths below are
  // built from it. Each test gets its own fixture object, so no history carries over.
  test::TempDir dir;
  std::string folder = dir.path().string();
  fs::path file = dir.path() / "kettleway-player-history.jsonl";
};

TEST_F(SessionFile, FirstRecordingCreatesOneLine) {
  EXPECT_TRUE(record_player_session(folder, "Alex", 1000, 5000).ok());
  EXPECT_EQ(test::read_file(file), session("Alex", 1000, 5000) + "\n");
}

TEST_F(SessionFile, RecordingKeepsThirtyDaysBeforeTheNewLeaveTime) {
  // A fixed number rather than the clock, so the cut-off is exact: day 100 less 30 days is day 70.
  const uint64_t now = 100 * kDay;
  // One recording of "new" with join time 1 and the given leave time, between two full file texts.
  // With leave at day 40 the cut-off is day 10, so day 1 goes and day 100 stays. With leave at day
  // 5, a plain unsigned subtraction of 30 days would wrap to a huge cut-off and drop the session
  // at 0.
  struct Case {
    const char* what;
    std::string before;
    uint64_t leave;
    std::string after;
  } cases[] = {
      {"at the cut-off stays, a millisecond older goes",
       session("old", 0, now - 30 * kDay - 1) + "\n" + session("edge", 0, now - 30 * kDay) + "\n", now,
       session("edge", 0, now - 30 * kDay) + "\n" + session("new", 1, now) + "\n"},
      {"a leave time under 30 days keeps everything", session("a", 0, 0) + "\n", 5 * kDay,
       session("a", 0, 0) + "\n" + session("new", 1, 5 * kDay) + "\n"},
      {"the window counts from the new session, not from now: newer ones stay",
       session("ancient", 0, 1 * kDay) + "\n" + session("recent", 0, now) + "\n", 40 * kDay,
       session("recent", 0, now) + "\n" + session("new", 1, 40 * kDay) + "\n"},
      {"an extra key is dropped; the array form reads; a key twice and a broken line go",
       "{\"name\":\"x\",\"extra\":true,\"join_ts\":1,\"leave_ts\":2}\n[\"y\",3,4]\nnot json\n"
       "{\"name\":\"z\",\"join_ts\":1,\"leave_ts\":2,\"name\":\"w\"}\n\n",
       10, session("x", 1, 2) + "\n" + session("y", 3, 4) + "\n" + session("new", 1, 10) + "\n"},
      {"the same session twice is kept twice", session("new", 1, 10) + "\n", 10,
       session("new", 1, 10) + "\n" + session("new", 1, 10) + "\n"},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.before);
    EXPECT_TRUE(record_player_session(folder, "new", 1, c.leave).ok());
    EXPECT_EQ(test::read_file(file), c.after) << c.what;
  }
}

TEST_F(SessionFile, LinesThatAreNotUtf8AreSkippedAndTheRestKept) {
  // Bytes FF and FE never occur in UTF-8. The first line ends in CRLF and the last has no newline,
  // and both must still be read.
  test::write_file(file, session("Alex", 1, 10) + "\r\n{\"name\":\"\xFF\xFE\",\"join_ts\":1,\"leave_ts\":2}\n" +
                             session("Steve", 2, 20));
  EXPECT_EQ(get_player_history(folder), (std::vector<PlayerSession>{{"Alex", 1, 10}, {"Steve", 2, 20}}));
  EXPECT_TRUE(record_player_session(folder, "Kai", 3, 30).ok());
  // The rewrite normalises the file: the carriage return and the damaged line are gone, and
  // Steve's line gains the newline that keeps Kai's from running into it.
  EXPECT_EQ(test::read_file(file),
            session("Alex", 1, 10) + "\n" + session("Steve", 2, 20) + "\n" + session("Kai", 3, 30) + "\n");
}

// The page is told nothing of a session that could not be written, but the log says why.
TEST_F(SessionFile, AFailedWriteIsLoggedAndLeavesTheFile) {
  test::write_file(file, session("Alex", 1, 10) + "\n");
  test::Immutable frozen(file);
  // Where the file cannot be made immutable the write would succeed, so the test is skipped rather
  // than failed.
  if (!frozen.failed().empty()) GTEST_SKIP() << frozen.failed();
  testing::internal::CaptureStderr();
  EXPECT_TRUE(record_player_session(folder, "Kai", 3, 30).ok());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Kai"), std::string::npos) << log;
  EXPECT_NE(log.find("Operation not permitted (os error 1)"), std::string::npos) << log;
  EXPECT_EQ(test::read_file(file), session("Alex", 1, 10) + "\n");
}

TEST_F(SessionFile, HistoryIsSortedByLeaveTimeWhileTheFileKeepsItsOrder) {
  EXPECT_TRUE(get_player_history(folder).empty());
  EXPECT_TRUE(record_player_session(folder, "c", 0, 30).ok());
  EXPECT_TRUE(record_player_session(folder, "a", 0, 10).ok());
  // b1 and b2 share leave time 20, so they must come back in the order they were recorded.
  EXPECT_TRUE(record_player_session(folder, "b1", 0, 20).ok());
  EXPECT_TRUE(record_player_session(folder, "b2", 0, 20).ok());
  EXPECT_EQ(get_player_history(folder),
            (std::vector<PlayerSession>{{"a", 0, 10}, {"b1", 0, 20}, {"b2", 0, 20}, {"c", 0, 30}}));
  EXPECT_TRUE(test::read_file(file).starts_with(session("c", 0, 30) + "\n"));
}

TEST_F(SessionFile, RecordingsFromManyThreadsAreAllKept) {
  constexpr int kThreads = 8, kEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i)
        EXPECT_TRUE(record_player_session(folder, "p" + std::to_string(t), i, 1000 + i).ok());
    });
  for (auto& t : threads) t.join();
  // 8 * 25 = 200. Leave times run only from 1000 to 1024 ms, so the window trims nothing and a
  // shortfall means a lost update.
  EXPECT_EQ(get_player_history(folder).size(), size_t{kThreads * kEach});
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);  // no temp file left
}

TEST_F(SessionFile, CommandsThroughTheDispatcher) {
  App app{AppOptions{dir.path() / "data", true, 2}};
  const auto& reg = command_registry();
  // A number given as a string is refused, not converted; the error names the argument, and
  // nothing is written.
  auto bad = test::call(app, reg, "record_player_session",
                        {{"folder", folder}, {"name", "A"}, {"joinTs", "5"}, {"leaveTs", 6}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.payload.find("`joinTs`"), std::string::npos) << bad.payload;
  EXPECT_FALSE(fs::exists(file));

  // This leave time does not fit in 32 bits, so it also shows that the value survives the
  // dispatcher and the file whole.
  auto ok = test::call(app, reg, "record_player_session",
                       {{"folder", folder}, {"name", "A"}, {"joinTs", 5}, {"leaveTs", 1700000000000}});
  EXPECT_TRUE(ok.ok && ok.payload == "null") << ok.payload;
  auto history = test::call(app, reg, "get_player_history", {{"folder", folder}});
  EXPECT_EQ(history.payload, "[{\"name\":\"A\",\"join_ts\":5,\"leave_ts\":1700000000000}]");
}

}  // namespace
}  // namespace kw
