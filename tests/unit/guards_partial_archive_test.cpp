// The archive a backup writes takes a name with a random part no other backup takes, and whatever
// another process puts at that name while the archive is written stays: the backup removes or
// lists only the file it made, known by its device and inode.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "app/command_registry.h"
#include "app/setup.h"
#include "backup/backup.h"
#include "support/call.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/small_disk.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> g_named;  // the names the archives in progress took

void note_name(int, const std::string& name) { g_named.push_back(name); }

// Another process moves the archive in progress aside and puts a file of its own at its name.
void put_another_file_at_the_name(int dir, const std::string& name) {
  g_named.push_back(name);
  (void)::renameat(dir, name.c_str(), dir, "moved-aside");
  (void)::renameat(dir, "notes.txt", dir, name.c_str());
}

struct PartialArchives : test::ServerFolderTest {
  fs::path backups = server / "backups";

  void SetUp() override {
    ServerFolderTest::SetUp();
    connect_subsystems(app);
    test::write_file(server / "world/level.dat", "level");
    g_named.clear();
  }
  void TearDown() override { set_partial_archive_hook_for_tests(nullptr); }
};

TEST_F(PartialArchives, TakeANameWithSixteenRandomHexDigits) {
  set_partial_archive_hook_for_tests(&note_name);
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(call("create_backup").ok);
  ASSERT_EQ(g_named.size(), 2u);
  const std::regex shape(R"(backup-\d+-[0-9a-f]{16}\.zip\.partial)");
  for (const std::string& name : g_named) EXPECT_TRUE(std::regex_match(name, shape)) << name;
  EXPECT_NE(g_named[0], g_named[1]);
}

// The archive written is renamed to its final name, and found not to be the file the backup made:
// what was renamed goes back to the name it had, whole, and nothing is listed.
TEST_F(PartialArchives, AnotherFileAtTheNameGoesBackToItAndStays) {
  test::write_file(backups / "notes.txt", "another program's file");
  set_partial_archive_hook_for_tests(&put_another_file_at_the_name);
  EXPECT_EQ(call("create_backup").payload, "The backup was replaced by another file while it was written.");
  ASSERT_EQ(g_named.size(), 1u);
  EXPECT_EQ(test::read_file(backups / g_named[0]), "another program's file");
  EXPECT_EQ(list_backups(app, folder).size(), 0u);
}

// A backup that fails for want of room removes its archive in progress only while the name still
// holds the file it made: another process's file put there meanwhile stays.
TEST(PartialArchivesOnAFullDisk, AFailedBackupRemovesOnlyItsOwnFile) {
  test::TempDir dir;
  const fs::path server = dir / "srv", disk = dir / "disk";
  std::mt19937_64 rng(3);
  std::string bytes(1 << 20, '\0');
  for (char& c : bytes) c = char(rng());
  test::write_file(server / "world/level.dat", "level");
  test::write_file(server / "world/region.mca", bytes);  // more than the disk holds, and incompressible
  const auto said = test::on_small_disk(disk, "size=256k", [&] {
    App app{AppOptions{dir / "data", true, 2}};
    connect_subsystems(app);
    fs::create_directory_symlink(disk, server / "backups");
    test::write_file(disk / "notes.txt", "another program's file");
    g_named.clear();
    set_partial_archive_hook_for_tests(&put_another_file_at_the_name);
    const test::Answer made = test::call(app, command_registry(), "create_backup", {{"folder", server.string()}});
    set_partial_archive_hook_for_tests(nullptr);
    if (g_named.size() != 1) return "named " + std::to_string(g_named.size());
    return made.payload + "\n" + test::read_file(disk / g_named[0]);
  });
  if (!said) GTEST_SKIP() << "no tmpfs in a private mount namespace here";
  EXPECT_EQ(*said, "Couldn't back up srv: No space left on device (os error 28)\nanother program's file");
}

}  // namespace
}  // namespace kw
