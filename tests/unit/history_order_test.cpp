// The configuration history's smaller promises: revisions listed newest first to the millisecond, a
// revert to the text the file has already writes nothing, and a save refused for its history
// leaves the file and the server folder as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "claude_client/assistant.h"
#include "config_history/config_history.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "support/files.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// The clock of new revisions, set by the test.
uint64_t g_now_millis = 0;
struct FixedClock {
  FixedClock() {
    set_history_clock_for_tests([] { return g_now_millis; });
  }
  ~FixedClock() { set_history_clock_for_tests(nullptr); }
};

std::vector<std::string> listed_texts(const std::string& folder, const std::string& file) {
  std::vector<std::string> out;
  for (const ConfigRevision& r : list_config_revisions(folder, file)) {
    auto text = read_revision_snapshot(folder, r.snapshot_file);
    out.push_back(text ? *text : "<" + text.error() + ">");
  }
  return out;
}

// Saves within one second (four milliseconds of it, then one millisecond for all) list newest
// first, as saves a second apart do.
TEST(HistoryOrder, NewestFirstWithinASecond) {
  FixedClock clock;
  for (const bool same_millisecond : {false, true}) {
    SCOPED_TRACE(same_millisecond ? "one millisecond" : "one second");
    test::TempDir dir;
    const std::string folder = dir.path().string();
    for (int i = 0; i < 4; ++i) {
      g_now_millis = 1'700'000'000'000 + (same_millisecond ? 500 : 100 * i + 100);
      test::write_file(dir.path() / "server.properties", "motd=" + std::to_string(i) + "\n");
      ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
    }
    EXPECT_EQ(listed_texts(folder, "server.properties"),
              (std::vector<std::string>{"motd=3\n", "motd=2\n", "motd=1\n", "motd=0\n"}));
  }
}

struct Identity {
  dev_t dev;
  ino_t ino;
  bool operator==(const Identity&) const = default;
};
Identity identity_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return {st.st_dev, st.st_ino};
}

// A revert to a revision whose text the file has already writes nothing and records nothing: an
// older revision stays as it is, the newest is used up.
TEST(HistoryOrder, ARevertToTheFilesOwnTextWritesNothing) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const fs::path file = dir.path() / "ops.txt";
  for (const std::string text : {"one\n", "two\n", "one\n", "three\n"}) {
    test::write_file(file, text);
    ASSERT_TRUE(record_config_revision(folder, "ops.txt").ok());
  }
  test::write_file(file, "one\n");
  // Oldest first in the index: "one", "two", "one", "three".
  const std::vector<ConfigRevision> all = load_config_history(folder);
  ASSERT_EQ(all.size(), 4u);
  const Identity before = identity_of(file);

  ASSERT_TRUE(revert_config_revision(folder, all[0].id).ok());
  EXPECT_EQ(load_config_history(folder), all) << "a revert to the file's own text recorded a revision";
  EXPECT_EQ(identity_of(file), before) << "a revert to the file's own text wrote the file";

  test::write_file(file, "three\n");
  const Identity now = identity_of(file);
  ASSERT_TRUE(revert_config_revision(folder, all[3].id).ok());
  EXPECT_EQ(identity_of(file), now);
  EXPECT_EQ(load_config_history(folder), std::vector<ConfigRevision>(all.begin(), all.begin() + 3));
}

// The three saves of server.properties "motd=after": by its settings, by the Files view and by the
// assistant.
std::vector<std::pair<std::string, std::function<Status()>>> saves_of(const std::string& folder) {
  return {
      {"settings",
       [=] {
         return set_server_properties(folder, {{"motd", "after"}});
       }},
      {"files", [=] { return write_server_file_text(folder, "", "server.properties", "motd=after\n"); }},
      {"assistant", [=] { return write_generated_file(folder, "server.properties", "motd=after\n"); }},
  };
}

// A history folder nothing can be written in (immutable, which holds for root too): a save with a
// revision is refused before anything changes, by its settings, by the Files view and by the
// assistant, and the file keeps its text.
TEST(HistoryOrder, ASaveWhoseSnapshotCantBeWrittenIsRefused) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const fs::path file = dir.path() / "server.properties";
  test::write_file(file, "motd=one\n");
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  test::write_file(file, "motd=before\n");
  const std::vector<ConfigRevision> was = load_config_history(folder);
  test::Immutable frozen(dir.path() / ".kettleway-history");
  if (!frozen.failed().empty()) GTEST_SKIP() << frozen.failed();
  for (const auto& [how, save] : saves_of(folder)) {
    EXPECT_FALSE(save().ok()) << how << ": saved without its revision";
    EXPECT_EQ(test::read_file(file), "motd=before\n") << how;
    EXPECT_EQ(load_config_history(folder), was) << how;
  }
}

// server.properties that can't be replaced (immutable), its history writable: a save is refused by
// its settings, by the Files view and by the assistant, and the revision recorded for it goes
// again.
TEST(HistoryOrder, ASaveThatFailsKeepsNoRevision) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const fs::path file = dir.path() / "server.properties";
  test::write_file(file, "motd=one\n");
  ASSERT_TRUE(record_config_revision(folder, "server.properties").ok());
  test::write_file(file, "motd=before\n");
  const std::vector<ConfigRevision> was = load_config_history(folder);
  test::Immutable frozen(file);
  if (!frozen.failed().empty()) GTEST_SKIP() << frozen.failed();
  for (const auto& [how, save] : saves_of(folder)) {
    EXPECT_FALSE(save().ok()) << how;
    EXPECT_EQ(load_config_history(folder), was) << how << ": a revision stands for a save not made";
  }
}

}  // namespace
}  // namespace kw
