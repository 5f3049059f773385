// Pruning deletes only what it judged to be the server's archive, and judges newest by the time of
// the last change to the nanosecond before it looks at the names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/setup.h"
#include "backup/backup.h"
#include "lib/command.h"
#include "support/files.h"
#include "support/server_folder.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct Pruning : test::ServerFolderTest {
  fs::path backups = server / "backups";

  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
    test::write_file(server / "world/level.dat", "v1");
  }
  // A real backup of the server, renamed to `name` and dated `sec`.`nsec`.
  void archive(const std::string& name, time_t sec, long nsec) {
    auto made = call("create_backup");
    ASSERT_TRUE(made.ok) << made.payload;
    fs::rename(backups / Value::parse(made.payload).at("filename").get<std::string>(), backups / name);
    const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (backups / name).c_str(), times, 0), 0);
  }
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const BackupEntry& e : list_archives(app, folder, backups, "backup")) out.push_back(e.filename);
    return out;
  }
};

// Two archives of one second: the one made second may carry the smaller number (the first free
// one, after an archive of that second was deleted). The later change is the newer, and pruning
// keeps it.
TEST_F(Pruning, TwoArchivesOfOneSecondAreOrderedByTheirNanoseconds) {
  archive("backup-1700000000-2.zip", 1700000000, 100000000);
  archive("backup-1700000000.zip", 1700000000, 900000000);
  EXPECT_EQ(listed(), (std::vector<std::string>{"backup-1700000000.zip", "backup-1700000000-2.zip"}));
  prune_backups(app, folder, 1);
  EXPECT_EQ(listed(), (std::vector<std::string>{"backup-1700000000.zip"}));
}

// Another process puts a file of its own at the name of an archive to prune, after the archives
// were judged and before they are deleted: that file stays.
void replace_the_oldest(int archive_folder) {
  (void)::renameat(archive_folder, "notes.txt", archive_folder, "backup-1700000000.zip");
}

TEST_F(Pruning, AFilePutAtAnArchivesNameSinceItWasJudgedIsNotDeleted) {
  archive("backup-1700000000.zip", 1700000000, 0);
  archive("backup-1700000100.zip", 1700000100, 0);
  archive("backup-1700000200.zip", 1700000200, 0);
  test::write_file(backups / "notes.txt", "the user's notes");
  set_prune_judged_hook_for_tests(&replace_the_oldest);
  prune_backups(app, folder, 1);
  set_prune_judged_hook_for_tests(nullptr);
  EXPECT_FALSE(fs::exists(backups / "notes.txt"));  // the swap happened
  EXPECT_FALSE(fs::exists(backups / "backup-1700000100.zip"));
  EXPECT_TRUE(fs::exists(backups / "backup-1700000200.zip"));
  EXPECT_EQ(test::read_file(backups / "backup-1700000000.zip"), "the user's notes");
}

}  // namespace
}  // namespace kw
