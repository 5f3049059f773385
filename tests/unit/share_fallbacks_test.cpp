// A backups folder, a server folder or an export on a network share or a FUSE mount, which refuse
// renameat2's RENAME_NOREPLACE (EINVAL) and files without a name: backups, their second copy,
// restores and renames work there as on a local disk, and the one rename that never replaces takes
// only a free name by each of its ways (the flag, a hard link, a look under the folder's lock).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/setup.h"
#include "lib/files.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/share.h"
#include "support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct ShareFallbacks : test::ServerFolderTest {
  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
  }
  // Names in `folder` that a step of the program left: hidden ones and archives in progress.
  static std::vector<std::string> left_in(const fs::path& folder) {
    std::vector<std::string> out;
    for (const std::string& name : test::names_in(folder))
      if (name.starts_with(".") || name.ends_with(".partial")) out.push_back(name);
    return out;
  }
};

// As the page does them, with both calls refused: a backup and its second copy, a restore, a file
// renamed in the Files view and a server folder renamed, each to a free name and to a taken one.
TEST_F(ShareFallbacks, BackupsRestoresAndRenamesWorkWithoutTheCallsAShareRefuses) {
  const test::RefusingCalls share({.no_replace = true, .unnamed = true});
  test::write_file(server / "server.properties", "level-name=world\n");
  test::write_file(server / "world/level.dat", "v1");
  test::write_file(server / "notes/a.txt", "a");
  test::write_file(server / "notes/b.txt", "b");
  const fs::path second = dir.path() / "second";
  ASSERT_EQ(call("set_saved_server_folder").payload, "null");
  ASSERT_EQ(call("set_secondary_backup_dir", {{"dir", second.string()}}).payload, "null");

  const auto made = call("create_backup");
  EXPECT_TRUE(made.ok) << made.payload;
  if (made.ok) {
    const Value r = Value::parse(made.payload);
    EXPECT_TRUE(r.at("secondary_copy_warning").is_null()) << made.payload;
    const std::string archive = r.at("filename").get<std::string>();
    ASSERT_EQ(test::names_in(second).size(), 1u);
    EXPECT_EQ(test::read_file(second / test::names_in(second)[0]), test::read_file(server / "backups" / archive));
  }
  EXPECT_EQ(left_in(server / "backups"), std::vector<std::string>{});

  test::make_zip(server / "backups/backup-1600000000.zip",
                 Value::array({{{"name", "world/"}}, {{"name", "world/level.dat"}, {"text", "v0"}}}));
  test::write_file(server / "world/later.dat", "later");
  EXPECT_EQ(call("restore_backup", {{"filename", "backup-1600000000.zip"}}).payload, "null");
  EXPECT_EQ(test::read_file(server / "world/level.dat"), "v0");
  EXPECT_FALSE(fs::exists(server / "world/later.dat"));
  EXPECT_EQ(left_in(server), std::vector<std::string>{});

  EXPECT_EQ(call("rename_server_file", {{"subdir", "notes"}, {"filename", "a.txt"}, {"newName", "c.txt"}}).payload,
            "null");
  EXPECT_EQ(test::read_file(server / "notes/c.txt"), "a");
  EXPECT_EQ(call("rename_server_file", {{"subdir", "notes"}, {"filename", "c.txt"}, {"newName", "b.txt"}}).payload,
            "\"b.txt\" already exists.");
  EXPECT_EQ(test::read_file(server / "notes/b.txt"), "b");
  EXPECT_EQ(test::names_in(server / "notes"), (std::vector<std::string>{"b.txt", "c.txt"}));

  fs::create_directories(dir.path() / "taken");
  EXPECT_EQ(call("rename_server_folder", {{"newName", "taken"}}).payload,
            "A folder named \"taken\" already exists there.");
  const auto renamed = call("rename_server_folder", {{"newName", "moved"}});
  EXPECT_EQ(renamed.payload, Value((dir.path() / "moved").string()).dump());
  EXPECT_TRUE(fs::exists(dir.path() / "moved/world/level.dat"));
  EXPECT_FALSE(fs::exists(server));
}

// rename_no_replace by each of its ways, for a file, a link and a folder: to a free name the entry
// moves as itself (its device and inode), the old name gone; to a name that holds anything (a
// file, a link, a folder, another name of the same file) EEXIST, and both names keep what they held.
TEST(ShareFallbacksRename, TakesOnlyAFreeNameByEachOfItsWays) {
  test::TempDir dir;
  const fs::path a = dir.path() / "a";
  fs::create_directories(a);
  const int at = ::open(a.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  struct Way {
    const char* name;
    RefusedCalls refused;
  };
  const Way ways[] = {{"the flag", {}},
                      {"a hard link", {.no_replace = true}},
                      {"the look under the lock", {.no_replace = true, .links = true}}};
  auto identity = [&](const char* name) {
    struct stat st {};
    return ::fstatat(at, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? std::pair(st.st_dev, st.st_ino)
                                                              : std::pair<dev_t, ino_t>(0, 0);
  };
  for (const Way& way : ways) {
    const test::RefusingCalls refusing(way.refused);
    for (const char* kind : {"file", "link", "folder"}) {
      SCOPED_TRACE(std::string(way.name) + ", " + kind);
      for (const std::string& name : test::names_in(a)) fs::remove_all(a / name);
      const std::string k = kind;
      if (k == "file") test::write_file(a / "from", "moved");
      if (k == "link") fs::create_symlink("nowhere", a / "from");
      if (k == "folder") fs::create_directories(a / "from/inside");
      test::write_file(a / "file", "kept");
      fs::create_symlink("file", a / "link");
      fs::create_directories(a / "folder");
      const auto moved = identity("from");
      if (k == "file") fs::create_hard_link(a / "from", a / "same");

      for (const char* taken : {"file", "link", "folder", "same"}) {
        if (std::string(taken) == "same" && k != "file") continue;
        SCOPED_TRACE(taken);
        const auto there = identity(taken);
        errno = 0;
        EXPECT_EQ(rename_no_replace(at, "from", at, taken), -1);
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(identity("from"), moved);
        EXPECT_EQ(identity(taken), there);
      }
      if (k == "file") fs::remove(a / "same");
      EXPECT_EQ(rename_no_replace(at, "from", at, "to"), 0) << strerror(errno);
      EXPECT_EQ(identity("to"), moved);
      EXPECT_FALSE(fs::exists(fs::symlink_status(a / "from")));
      EXPECT_EQ(test::read_file(a / "file"), "kept");
      errno = 0;
      EXPECT_EQ(rename_no_replace(at, "from", at, "again"), -1);
      EXPECT_EQ(errno, ENOENT);
    }
  }
  ::close(at);
}

// With links refused too, two renames of different files to one free name at once: one takes it,
// the other is told EEXIST and keeps its file; the look and the rename are one step for this
// process.
TEST(ShareFallbacksRename, TwoRenamesToOneNameAtOnceNeverReplaceEachOther) {
  test::TempDir dir;
  const int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  const test::RefusingCalls refusing({.no_replace = true, .links = true});
  int replaced = 0;
  for (int trial = 0; trial < 50; ++trial) {
    fs::remove(dir.path() / "to");
    test::write_file(dir.path() / "one", "one");
    test::write_file(dir.path() / "two", "two");
    std::atomic<int> ready{0};
    int got[2] = {0, 0};
    auto rename = [&](int i, const char* from) {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      got[i] = rename_no_replace(at, from, at, "to") == 0 ? 0 : errno;
    };
    std::thread first(rename, 0, "one"), second(rename, 1, "two");
    first.join();
    second.join();
    // Exactly one took the name; the other's file is still at its own.
    const bool one_won = got[0] == 0;
    EXPECT_NE(got[0] == 0, got[1] == 0) << got[0] << " " << got[1];
    EXPECT_EQ(got[one_won ? 1 : 0], EEXIST);
    const char* loser = one_won ? "two" : "one";
    if (!fs::exists(dir.path() / loser)) ++replaced;
    fs::remove(dir.path() / loser);
  }
  EXPECT_EQ(replaced, 0) << "of 50 trials";
  ::close(at);
}

}  // namespace
}  // namespace kw
