// Cloning servers on real folders: what is left out, links, the identity, the port moves, nested
// targets, a running source and the clean-up.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config_history/config_history.h"
#include "lib/files.h"
#include "server_creation/clone.h"
#include "settings/known_servers.h"
#include "settings/running_check.h"
#include "settings/server_config.h"
#include "unit/support/deep_tree.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/link_swapper.h"
#include "unit/support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct ServerClone : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<App> app = test::make_supervision_app(dir.path() / "data");
  const fs::path source = dir.path() / "src";

  void SetUp() override {
    set_server_running_check(*app, [](const std::string&) -> Result<bool> { return false; });
  }

  Result<std::string> clone(const std::string& name, bool world, fs::path parent = {}) {
    if (parent.empty()) parent = dir.path();
    // The limit only ends a clone that hangs: a tree 1,500 folders deep takes a sanitized build on a
    // busy machine more than the usual minute.
    return test::run_task(*app, clone_server(*app, source.string(), parent.string(), name, world),
                          std::chrono::seconds(240));
  }
  // A known server whose game port is `port`.
  void known_server(const std::string& name, int port) {
    test::write_file(dir.path() / name / "server.properties", "server-port=" + std::to_string(port) + "\n");
    ASSERT_TRUE(set_saved_server_folder(*app, (dir.path() / name).string()).ok());
  }
};

TEST_F(ServerClone, FreshWorldLeavesOutWorldsLogsAndBackups) {
  test::write_file(source / "server.properties",
                   "level-name=survival\nserver-port=25565\nenable-query=true\nquery.port=25565\n");
  for (const char* f :
       {"survival/level.dat", "survival_nether/x", "survival_the_end/x", "world/level.dat", "logs/latest.log",
        "backups/b.zip", "plugins/x/debug.log", "x.LOG", "latest.log", ".log", "kettleway-server.pid", "server.jar"})
    test::write_file(source / f, f);
  fs::create_directories(source / "plugins/empty");
  fs::create_directories(source / "survival/empty");
  ASSERT_TRUE(update_server_config(source.string(), [](ServerConfig& c) {
                c.server_id = "123-abc";
                c.ram_mb = 6144;
                c.game_type = GameType::Rust;
              }).ok());
  known_server("a", 25565);
  known_server("b", 25566);

  Result<std::string> copy = clone("copy", false);
  ASSERT_TRUE(copy.ok()) << copy.error();
  const fs::path c = *copy;
  for (const char* gone : {"survival", "survival_nether", "survival_the_end", "logs", "backups", "latest.log", ".log",
                           "kettleway-server.pid"})
    EXPECT_FALSE(fs::exists(c / gone)) << gone;
  for (const char* kept : {"world/level.dat", "plugins/x/debug.log", "x.LOG", "server.jar"})
    EXPECT_EQ(test::read_file(c / kept), kept) << kept;
  EXPECT_TRUE(fs::is_directory(c / "plugins/empty"));  // an empty folder comes along too
  // Both ports move past the known ones; level-name stays.
  EXPECT_EQ(test::read_file(c / "server.properties"),
            "level-name=survival\nserver-port=25567\nenable-query=true\nquery.port=25567\n");
  // The copied file is kept as a revision before the ports move.
  EXPECT_EQ(list_config_revisions(c.string(), "server.properties").size(), 1u);
  const ServerConfig config = load_server_config(c.string());
  EXPECT_FALSE(config.server_id);
  EXPECT_EQ(config.ram_mb, 6144u);
  EXPECT_EQ(config.game_type, GameType::Rust);
  EXPECT_EQ(load_server_config(source.string()).server_id, "123-abc");
}

TEST_F(ServerClone, FullCloneAndPortRules) {
  test::write_file(source / "server.properties", "server-port=+25565\nenable-query=TRUE\nquery.port=25570\n");
  test::write_file(source / "world/level.dat", "w");
  test::write_file(source / "world_nether/x", "n");
  Result<std::string> copy = clone("full", true);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(test::read_file(fs::path(*copy) / "world/level.dat"), "w");
  EXPECT_EQ(test::read_file(fs::path(*copy) / "world_nether/x"), "n");
  // No known servers: one above; the query service is off (TRUE is not true).
  EXPECT_EQ(test::read_file(fs::path(*copy) / "server.properties"),
            "server-port=25566\nenable-query=TRUE\nquery.port=25570\n");

  fs::remove(source / "server.properties");
  ASSERT_TRUE(clone("bare", false).ok());
  EXPECT_FALSE(fs::exists(dir.path() / "bare/server.properties"));
  EXPECT_FALSE(fs::exists(dir.path() / "bare/world"));
  EXPECT_FALSE(fs::exists(dir.path() / "bare/world_nether"));
}

TEST_F(ServerClone, TheCopysPortsMeetNoKnownServersGameOrRconPort) {
  test::write_file(source / "server.properties", "server-port=25565\n");
  ASSERT_TRUE(set_saved_server_folder(*app, source.string()).ok());
  // 25566 would put the copy's RCON port on b's game port, 25567 its game port on d's RCON port.
  known_server("b", 25576);
  known_server("d", 25557);
  Result<std::string> copy = clone("copy", false);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(test::read_file(fs::path(*copy) / "server.properties"), "server-port=25568\n");

  // A server whose file names no port runs on the game's default one, 25565: a copy at 25555 would
  // put its RCON port there.
  test::write_file(dir.path() / "unset/server.properties", "motd=x\n");
  ASSERT_TRUE(set_saved_server_folder(*app, (dir.path() / "unset").string()).ok());
  test::write_file(source / "server.properties", "server-port=25554\n");
  copy = clone("below", false);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(test::read_file(fs::path(*copy) / "server.properties"), "server-port=25556\n");
}

TEST_F(ServerClone, NextFreePort) {
  const std::set<std::uint16_t> used = {25566, 25567, 65534, 65535};
  EXPECT_EQ(next_free_port(25566, {}), 25566);
  EXPECT_EQ(next_free_port(25566, used), 25568);
  EXPECT_EQ(next_free_port(65533, used), 65533);
  EXPECT_EQ(next_free_port(65534, used), std::nullopt);
  // A source on the last port that is itself known: the clone fails and leaves nothing.
  test::write_file(source / "server.properties", "server-port=65535\n");
  ASSERT_TRUE(set_saved_server_folder(*app, source.string()).ok());
  EXPECT_EQ(clone("top", false).error(), "No free port is left above 65535 for the copy's server-port.");
  EXPECT_FALSE(fs::exists(dir.path() / "top"));
}

// Links that stay inside the server are made again in the copy, pointing inside the copy; links
// out of it (to a file, a folder) and links that lead nowhere are left out: nothing from outside
// ever lands in the copy, where the relay could read it.
TEST_F(ServerClone, LinksInsideAreKeptLinksOutAreLeftOut) {
  test::write_file(dir.path() / "outside/shared.jar", "shared");
  test::write_file(dir.path() / "outside/folder/secret.txt", "secret");
  test::write_file(source / "server.jar", "jar");
  test::write_file(source / "world/level.dat", "lvl");
  fs::create_directories(source / "plugins");
  fs::create_symlink(dir.path() / "outside/shared.jar", source / "plugins/shared.jar");
  fs::create_symlink(dir.path() / "outside/shared.jar", source / "top-link.jar");
  fs::create_directory_symlink(dir.path() / "outside/folder", source / "plugins/folder");
  fs::create_symlink(dir.path() / "nowhere", source / "plugins/dangling.jar");
  fs::create_symlink("../server.jar", source / "plugins/inner.jar");           // relative, inside
  fs::create_symlink(source / "world/level.dat", source / "plugins/abs.dat");  // absolute, inside
  fs::create_directory_symlink("world", source / "world-link");

  Result<std::string> copy = clone("linked", true);
  ASSERT_TRUE(copy.ok()) << copy.error();
  const fs::path c = *copy;
  for (const char* f : {"plugins/shared.jar", "top-link.jar", "plugins/folder", "plugins/dangling.jar"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(c / f))) << f;
  struct Kept {
    const char* link;
    const char* target;
    const char* text;
  };
  for (const Kept& k :
       {Kept{"plugins/inner.jar", "../server.jar", "jar"}, Kept{"plugins/abs.dat", "../world/level.dat", "lvl"}}) {
    ASSERT_TRUE(fs::is_symlink(c / k.link)) << k.link;
    EXPECT_EQ(fs::read_symlink(c / k.link), k.target) << k.link;
    EXPECT_EQ(test::read_file(c / k.link), k.text) << k.link;
  }
  ASSERT_TRUE(fs::is_symlink(c / "world-link"));
  EXPECT_EQ(fs::canonical(c / "world-link"), fs::canonical(c / "world"));
}

TEST_F(ServerClone, AWorldDeeperThanThePathLimitIsClonedWhole) {
  constexpr int kLevels = 1500;
  test::write_file(source / "server.jar", "jar");
  fs::create_directories(source / "world");
  ASSERT_TRUE(test::make_deep_tree(source / "world", kLevels, "dd", "deep.dat", "deep"));
  const std::string deep = test::deep_tree_file(kLevels, "dd", "deep.dat");
  ASSERT_GT(deep.size(), 4096u);
  Result<std::string> copy = clone("deep", true);
  ASSERT_TRUE(copy.ok()) << copy.error();
  EXPECT_EQ(test::read_deep_file(fs::path(*copy) / "world", deep), "deep");
  EXPECT_EQ(test::read_file(fs::path(*copy) / "server.jar"), "jar");
}

// A thread swaps a folder of the source, and the same folder of the copy being made, for a link to
// an outside folder and back while clones run: nothing of the outside folder ever lands in a copy,
// and nothing is ever written into it.
TEST_F(ServerClone, AFolderSwappedForALinkIsNeitherReadNorWrittenThrough) {
  const fs::path outside = dir.path() / "outside";
  for (int i = 0; i < 20; ++i) {
    test::write_file(source / "world/region" / ("r" + std::to_string(i)), "inside");
    test::write_file(outside / ("r" + std::to_string(i)), "outside");
  }
  const auto sentinels = test::files_below(outside);
  std::atomic<int> round{0};
  std::vector<std::string> copies;
  {
    test::LinkSwapper swapper([&] {
      test::swap_for_link_and_back(source / "world/region", outside);
      test::swap_for_link_and_back(dir.path() / ("copy" + std::to_string(round.load())) / "world/region", outside);
    });
    for (int i = 0; i < 60; ++i) {
      round = i;
      if (Result<std::string> copy = clone("copy" + std::to_string(i), true)) copies.push_back(*copy);
    }
  }
  int outside_copied = 0;
  for (const std::string& copy : copies)
    for (const auto& [name, text] : test::files_below(copy)) outside_copied += text == "outside";
  EXPECT_EQ(outside_copied, 0);
  EXPECT_EQ(test::files_below(outside), sentinels);
}

TEST_F(ServerClone, RefusedBeforeAnythingIsMade) {
  test::write_file(source / "server.jar", "jar");
  fs::create_directories(dir.path() / "taken");
  EXPECT_EQ(clone("taken", true).error(),
            (dir.path() / "taken").string() + " already exists. Choose a different name or location.");
  EXPECT_EQ(clone("inner", true, source).error(), "Can't clone a server into its own folder.");
  EXPECT_EQ(clone("deeper", true, source / "plugins" / ".." / "mods").error(),
            "Can't clone a server into its own folder.");
  EXPECT_FALSE(fs::exists(source / "inner"));
  EXPECT_FALSE(fs::exists(source / "mods"));
  EXPECT_EQ(clone("a/b", true).error(),
            "a/b can't be used as a folder name: use a single name without /, \\, : or NUL.");
  // A sibling whose name starts like the source is not inside it.
  EXPECT_TRUE(clone("src2", true).ok());

  set_server_running_check(*app, [](const std::string&) -> Result<bool> { return true; });
  EXPECT_EQ(clone("running", true).error(), "Stop the server before cloning it.");
  set_server_running_check(
      *app, [](const std::string&) -> Result<bool> { return err("poisoned lock: another task failed inside"); });
  EXPECT_EQ(clone("poisoned", true).error(), "poisoned lock: another task failed inside");
  EXPECT_FALSE(fs::exists(dir.path() / "running"));
}

}  // namespace
}  // namespace kw
