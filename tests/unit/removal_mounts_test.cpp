// A removal stays on its own disk: what is mounted inside a server folder (a shared plugins folder,
// a world on a network disk) is the user's, and neither a delete nor any removal of a tree reaches
// it. Each case runs in a forked child with a mount namespace of its own (its mounts private to it,
// gone with it), and is skipped where such a namespace can't be made.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "app/command_registry.h"
#include "app/setup.h"
#include "lib/app.h"
#include "lib/mounts.h"
#include "lib/server_root.h"
#include "settings/known_servers.h"
#include "support/call.h"
#include "support/files.h"
#include "support/in_child.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSkip = "skip: ";

// Runs `body` in a forked child in a mount namespace of its own, and answers what it returned; or
// kSkip and the reason when no namespace can be made here.
std::string in_private_mounts(const std::function<std::string()>& body) {
  return test::in_child([&] {
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return std::string(kSkip) + "no mount namespace: " + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string(kSkip) + "mounts can't be made private: " + std::strerror(errno);
    return body();
  });
}

// Bind-mounts `from` at `at`, read-only when asked; kSkip and the reason when it can't.
std::string bind(const fs::path& from, const fs::path& at, bool read_only) {
  if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return std::string(kSkip) + "bind mount failed: " + std::strerror(errno);
  if (read_only && ::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    return std::string(kSkip) + "read-only remount failed: " + std::strerror(errno);
  return {};
}

size_t files_in(const fs::path& folder) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// A shared folder of 30 files beside a server folder with a world and an empty plugins folder.
struct Layout {
  fs::path shared, server;
  explicit Layout(const fs::path& dir) : shared(dir / "shared"), server(dir / "srv") {
    for (int i = 0; i < 30; ++i) test::write_file(shared / ("plugin-" + std::to_string(i) + ".jar"), "jar");
    test::write_file(server / "server.properties", "motd=test\n");
    test::write_file(server / "world" / "level.dat", "level");
    test::write_file(server / "world" / "region" / "r.0.0.mca", "region");
    fs::create_directories(server / "plugins");
  }
  // What is left, in one line the parent compares.
  std::string state() const {
    return "shared " + std::to_string(files_in(shared)) + ", properties " +
           (fs::exists(server / "server.properties") ? "kept" : "gone") + ", world " +
           (fs::exists(server / "world" / "level.dat") ? "kept" : "gone");
  }
};

void expect_report(const std::string& report, const std::string& expected) {
  if (report.starts_with(kSkip)) GTEST_SKIP() << report.substr(kSkip.size());
  EXPECT_EQ(report, expected);
}

// A delete of a server with a folder mounted at plugins/ (read-write and read-only), and of a
// server folder that is itself a mount point: refused in words that name the mount, with nothing
// removed and the server still listed.
TEST(RemovalMounts, DeleteRefusesAServerWithAMountAndLeavesEverythingWhole) {
  struct Case {
    const char* name;
    bool read_only;
    bool whole_folder;  // the server folder itself is the mount point
  };
  const Case cases[] = {
      {"read-write mount inside", false, false},
      {"read-only mount inside", true, false},
      {"the server folder is a mount point", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Layout l(dir.path());
    const fs::path disk = dir.path() / "disk";
    if (c.whole_folder) {
      // The server's files live on the "disk"; the folder the program knows is where it is mounted.
      fs::rename(l.server, disk);
      fs::create_directories(l.server);
    }
    const fs::path mount = c.whole_folder ? l.server : l.server / "plugins";
    const std::string report = in_private_mounts([&]() -> std::string {
      if (std::string s = bind(c.whole_folder ? disk : l.shared, mount, c.read_only); !s.empty()) return s;
      App app{AppOptions{dir.path() / "data", true, 1}};
      connect_subsystems(app);
      if (Status s = set_saved_server_folder(app, l.server.string()); !s) return "not added: " + s.error();
      const test::Answer a = test::call(app, command_registry(), "delete_server", {{"folder", l.server.string()}});
      const auto known = get_known_servers(app);
      const bool listed = known && std::find(known->begin(), known->end(), l.server.string()) != known->end();
      const bool named = a.payload.find("(" + mount.string() + ")") != std::string::npos &&
                         a.payload.find("Nothing was deleted") != std::string::npos;
      return std::string(a.ok ? "deleted" : "refused") + (named ? " naming the mount" : ": " + a.payload) + "; " +
             l.state() + ", " + (listed ? "listed" : "not listed");
    });
    expect_report(report, "refused naming the mount; shared 30, properties kept, world kept, listed");
  }
}

// Every removal of a tree: one holding a mount deeper down, and one that is itself a mount point
// (reached by its name, the way a delete reaches each entry), are left whole with EXDEV.
TEST(RemovalMounts, TheTreeRemoverNeverCrossesIntoAnotherMount) {
  struct Case {
    const char* name;
    const char* mount_at;  // below the server folder
    const char* removed;   // below the server folder
  };
  const Case cases[] = {
      {"a mount deep inside", "world/region", "world"},
      {"the tree is a mount point", "plugins", "plugins"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const Layout l(dir.path());
    const std::string report = in_private_mounts([&]() -> std::string {
      if (std::string s = bind(l.shared, l.server / c.mount_at, false); !s.empty()) return s;
      const int e = remove_tree_at_path(l.server / c.removed);
      return std::string(e == EXDEV ? "EXDEV" : "answer " + std::to_string(e)) + "; " + l.state();
    });
    expect_report(report, "EXDEV; shared 30, properties kept, world kept");
  }
}

// A mount made after the removal read the mount table, at a folder the walk is about to enter: the
// walk's own check stops there and what is mounted stays whole.
fs::path g_mount_from, g_mount_at;
TEST(RemovalMounts, AMountMadeDuringTheWalkIsNeverEntered) {
  test::TempDir dir;
  const Layout l(dir.path());
  g_mount_from = l.shared;
  g_mount_at = l.server / "world" / "region";
  const std::string report = in_private_mounts([&]() -> std::string {
    set_remove_tree_enter_hook_for_tests([](int, const char* name) {
      if (std::string_view(name) != "region") return;
      set_remove_tree_enter_hook_for_tests(nullptr);
      (void)::mount(g_mount_from.c_str(), g_mount_at.c_str(), nullptr, MS_BIND, nullptr);
    });
    const int e = remove_tree_at_path(l.server / "world");
    set_remove_tree_enter_hook_for_tests(nullptr);
    std::error_code ec;
    const bool mounted = fs::exists(g_mount_at / "plugin-0.jar", ec);
    return std::string(e == EXDEV ? "EXDEV" : "answer " + std::to_string(e)) + "; shared " +
           std::to_string(files_in(l.shared)) + (mounted ? ", mounted" : ", no mount made");
  });
  expect_report(report, "EXDEV; shared 30, mounted");
}

TEST(RemovalMounts, TheMountTableIsReadForPointsStrictlyInsideWithEscapesDecoded) {
  const std::string table =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "30 22 8:1 /shared /srv/alpha/plugins rw shared:1 - ext4 /dev/sda1 rw\n"
      "31 22 0:5 / /srv/alpha\\040beta/world rw - nfs host:/w rw\n"
      "32 22 0:6 / /srv/alpha rw - tmpfs tmpfs rw\n"
      "33 22 0:7 / /srv/alphabet/x rw - tmpfs tmpfs rw\n";
  EXPECT_EQ(mounts_inside(table, "/srv/alpha"), std::vector<fs::path>{"/srv/alpha/plugins"});
  EXPECT_EQ(mounts_inside(table, "/srv/alpha beta"), std::vector<fs::path>{"/srv/alpha beta/world"});
  EXPECT_EQ(mounts_inside(table, "/srv/alpha/plugins"), std::vector<fs::path>{});
}

}  // namespace
}  // namespace kw
