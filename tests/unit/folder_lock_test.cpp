// What must happen once per server folder is keyed by the folder, whatever its name: changes made
// at once through the folder's path, a link to it and a bind mount of it are all kept, code holding
// the folder's lock under one name takes it again under another, and one archive operation runs at
// a time.
#include "lib/folder_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "settings/server_config.h"
#include "support/bind_mount.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

constexpr int kChangesEach = 40;

// Each name changes the server's settings kChangesEach times, all names at once; answers how many
// changes the settings show, and whether a change made while the lock is held under the first
// name, under every other, went through.
std::string change_through(const std::vector<std::string>& names) {
  if (!update_server_config(names[0], [](ServerConfig& c) { c.ram_mb = 0; })) return "setup failed";
  std::vector<std::thread> threads;
  for (const std::string& name : names)
    threads.emplace_back([&name] {
      for (int i = 0; i < kChangesEach; ++i) (void)update_server_config(name, [](ServerConfig& c) { c.ram_mb += 1; });
    });
  for (std::thread& t : threads) t.join();
  std::string said = std::to_string(load_server_config(names[0]).ram_mb) + " changes kept";
  FolderLock held = lock_server_folder(names[0]);
  for (size_t i = 1; i < names.size(); ++i)
    said += update_server_config(names[i], [](ServerConfig& c) { c.ram_mb += 1; }) ? "; nested" : "; nested failed";
  return said;
}

TEST(FolderLock, ChangesThroughALinkAndTheFolderAreAllKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  fs::create_directory_symlink(server, dir / "link");
  EXPECT_EQ(change_through({server.string(), (dir / "link").string(), server.string() + "/"}),
            std::to_string(3 * kChangesEach) + " changes kept; nested; nested");
}

// Each of these is run in a process of its own with the server folder bind-mounted beside it (see
// support/bind_mount.h), and says what the parent test checks.
TEST(FolderLock, ChangesThroughABindMountAndTheFolderAreAllKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  const std::string said = test::in_bind_mount("FolderLockBindMountChild.Changes", server, dir / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, std::to_string(2 * kChangesEach) + " changes kept; nested");
}

TEST(FolderLockBindMountChild, Changes) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by FolderLock.ChangesThroughABindMountAndTheFolderAreAllKept";
  test::report_to_parent(change_through({mount->from.string(), mount->at.string()}));
}

// One backup or restore of a server at a time, whatever name of its folder each is asked with.
TEST(FolderLock, OneArchiveOperationPerFolderWhateverItsName) {
  test::TempDir dir;
  const fs::path server = dir / "srv";
  fs::create_directories(server);
  fs::create_directory_symlink(server, dir / "link");
  const std::string said = test::in_bind_mount("FolderLockBindMountChild.Archives", server, dir / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "busy; busy; busy; free");
}

TEST(FolderLockBindMountChild, Archives) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by FolderLock.OneArchiveOperationPerFolderWhateverItsName";
  const fs::path dir = mount->from.parent_path();
  std::string out;
  {
    ArchiveGuard held = lock_archives(mount->from.string());
    for (const fs::path& name : {dir / "link", mount->at, mount->from / ""})
      out += try_lock_archives(name.string()) ? "taken again; " : "busy; ";
  }
  out += try_lock_archives(mount->at.string()) ? "free" : "still busy";
  test::report_to_parent(out);
}

}  // namespace
}  // namespace kw
