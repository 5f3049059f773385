// What must happen once per server folder is keyed by the folder, whatever its name: changes made
// at once through the folder's path, a link to it and a bind mount of it are all kept, code holding
// the folder's lock under one name takes it again under another, and one archive operation runs at
// a time.
#include "lib/folder_lock.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "settings/server_config.h"
#include "support/in_child.h"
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

constexpr std::string_view kSkip = "skip: ";

// Runs `body` in a child process whose private mount namespace has `from` bind-mounted at `at`, and
// answers what it returned (kSkip and the reason where no such mount can be made). The mount goes
// with the child however it ends.
std::string with_bind_mount(const fs::path& from, const fs::path& at, const std::function<std::string()>& body) {
  fs::create_directories(at);
  return test::in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0) return std::string(kSkip) + "no mount namespace: " + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string(kSkip) + "mounts can't be made private: " + std::strerror(errno);
    if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string(kSkip) + "bind mount refused: " + std::strerror(errno);
    return body();
  });
}

TEST(FolderLock, ChangesThroughABindMountAndTheFolderAreAllKept) {
  test::TempDir dir;
  const fs::path server = dir / "srv", at = dir / "mount";
  fs::create_directories(server);
  const std::string said = with_bind_mount(server, at, [&] { return change_through({server.string(), at.string()}); });
  if (said.starts_with(kSkip)) GTEST_SKIP() << said.substr(kSkip.size());
  EXPECT_EQ(said, std::to_string(2 * kChangesEach) + " changes kept; nested");
}

// One backup or restore of a server at a time, whatever name of its folder each is asked with.
TEST(FolderLock, OneArchiveOperationPerFolderWhateverItsName) {
  test::TempDir dir;
  const fs::path server = dir / "srv", at = dir / "mount";
  fs::create_directories(server);
  fs::create_directory_symlink(server, dir / "link");
  const std::string said = with_bind_mount(server, at, [&] {
    std::string out;
    {
      ArchiveGuard held = lock_archives(server.string());
      for (const fs::path& name : {dir / "link", at, server / ""})
        out += try_lock_archives(name.string()) ? "taken again; " : "busy; ";
    }
    out += try_lock_archives(at.string()) ? "free" : "still busy";
    return out;
  });
  if (said.starts_with(kSkip)) GTEST_SKIP() << said.substr(kSkip.size());
  EXPECT_EQ(said, "busy; busy; busy; free");
}

}  // namespace
}  // namespace kw
