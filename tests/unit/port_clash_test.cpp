// The port check before a start: only servers that run count, with the ports they run with (a
// Minecraft server without a server-port line on the game's default port). The running servers
// here are stand-in processes that bind nothing, so no real port is touched.
#include "server_process/port_clash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "lib/app.h"
#include "platform/process.h"
#include "server_process/server_state.h"
#include "server_process/status.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"
#include "support/bind_mount.h"
#include "support/files.h"
#include "support/server_launch.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct PortClash : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::vector<std::unique_ptr<ChildProcess>> owned;  // stand-ins not recorded as running

  ~PortClash() override {
    auto end = [](ChildProcess& c) {
      (void)c.kill();
      (void)c.wait();
    };
    for (auto& c : owned) end(*c);
    auto running = app.state().running.lock();
    for (auto& [folder, server] : *running) end(*server.child);
  }

  // A known Minecraft server whose server.properties holds `properties`.
  std::string minecraft(const std::string& name, const std::string& properties) {
    test::write_file(dir.path() / name / "server.properties", properties);
    return known(name);
  }
  std::string known(const std::string& name) {
    const std::string f = (dir.path() / name).string();
    fs::create_directories(f);
    EXPECT_TRUE(set_saved_server_folder(app, f).ok());
    return f;
  }
  // What the stand-in below is started with, as a start records it.
  ServerLaunch stand_in_launch() const {
    return ServerLaunch{(dir.path() / "bin" / "java").string(), {"-c", "sleep 600"}, std::nullopt, token};
  }
  const std::string token = new_server_token();  // in the environment of every stand-in
  // A process in the folder under the name of a java process, as a server's would be.
  std::unique_ptr<ChildProcess> stand_in(const std::string& folder) {
    const fs::path java = dir.path() / "bin" / "java";
    if (!fs::exists(java)) {
      fs::create_directories(java.parent_path());
      fs::copy_file("/bin/sh", java);
    }
    SpawnOptions o{java.string(), {"-c", "sleep 600"}, folder};
    o.env = {server_token_entry(token)};
    auto spawned = spawn_process(o);
    EXPECT_TRUE(spawned.ok()) << spawned.error();
    return std::move(*spawned);
  }
  // Recorded as a start of this program records it, with the game port of its file.
  void run(const std::string& folder, std::optional<uint16_t> game_port) {
    app.state().running.lock()->emplace(folder, RunningServer{stand_in(folder), Fd(), game_port});
  }
  std::optional<std::string> clash(const std::string& folder, std::optional<uint16_t> port,
                                   GameType game = GameType::Minecraft) {
    return port_clash_with_running_servers(app, app.state(), folder, game, port);
  }
};

TEST_F(PortClash, OnlyARunningServerBlocksAStart) {
  const std::string mc = minecraft("mc", "server-port=25565\n");
  const std::string bare = minecraft("bare", "motd=x\n");
  const std::string near = minecraft("near", "server-port=25575\n");
  const std::string rust = (dir.path() / "rust").string();
  fs::create_directories(rust);
  ASSERT_TRUE(update_server_config(rust, [](ServerConfig& c) { c.game_type = GameType::Rust; }).ok());
  ASSERT_EQ(known("rust"), rust);

  // Nothing runs: the settings of stopped servers never refuse a start, whatever ports they name.
  for (const auto& [folder, port] :
       {std::pair{mc, std::optional<uint16_t>(25565)}, std::pair{bare, std::optional<uint16_t>()},
        std::pair{near, std::optional<uint16_t>(25575)}})
    EXPECT_EQ(clash(folder, port), std::nullopt) << folder;

  // The Rust server runs without a game port of its own: it holds RCON port 25575.
  run(rust, std::nullopt);
  const std::string tail = " is also the RCON port of rust (" + rust + "). Change one of their ports.";
  EXPECT_EQ(clash(mc, 25565), "mc's RCON port 25575 (its game port + 10)" + tail);
  EXPECT_EQ(clash(bare, std::nullopt), "bare's RCON port 25575 (its game port + 10)" + tail);
  EXPECT_EQ(clash(near, 25575),
            "near's game port 25575 is the RCON port of rust (" + rust + "). Change one of their ports.");
  EXPECT_EQ(clash(rust, std::nullopt, GameType::Rust), std::nullopt) << "a server never clashes with itself";

  // Once its process has ended (not yet noticed by a status check) it holds nothing.
  {
    auto running = app.state().running.lock();
    auto& child = running->at(rust).child;
    ASSERT_TRUE(child->kill().ok());
    ASSERT_TRUE(child->wait().ok());
  }
  EXPECT_EQ(clash(mc, 25565), std::nullopt);
  app.state().running.lock()->erase(rust);

  // A Minecraft server without a server-port line runs on the game's default port.
  run(bare, std::nullopt);
  EXPECT_EQ(clash(mc, 25565),
            "Port 25565 is already in use by another server you're running in Kettleway (bare). "
            "Stop that server first, or change this one's port in Server Properties.");
}

// A server still running from an earlier run of the program is known by its pid file.
TEST_F(PortClash, AServerFoundByItsPidFileCounts) {
  const std::string earlier = minecraft("earlier", "server-port=30000\n");
  const std::string mine = minecraft("mine", "server-port=30000\n");
  EXPECT_EQ(clash(mine, 30000), std::nullopt);
  ChildProcess& process = *owned.emplace_back(stand_in(earlier));
  write_pid_file(earlier, process.pid(), stand_in_launch());
  EXPECT_EQ(clash(mine, 30000),
            "Port 30000 is already in use by another server you're running in Kettleway (earlier). "
            "Stop that server first, or change this one's port in Server Properties.");
  ASSERT_TRUE(process.kill().ok());
  ASSERT_TRUE(process.wait().ok());
  EXPECT_EQ(clash(mine, 30000), std::nullopt);
}

// A port chosen for a server, against every other known server's ports, running or not: said when
// the port is saved, so that the user knows before a start refuses it.
TEST_F(PortClash, APortChosenIsToldAgainstEveryKnownServer) {
  const std::string alpha = minecraft("alpha", "server-port=25565\n");
  const std::string beta = minecraft("beta", "server-port=25570\n");
  const std::string bare = minecraft("bare", "motd=x\n");
  const std::string both = " can't run at the same time: only one of them can have the port.";
  struct Case {
    uint16_t port;
    std::optional<std::string> said;
  };
  const Case cases[] = {
      {25570, "Port 25570 is also the game port of beta (" + beta + "). The two servers" + both},
      {25580, "Port 25580 is the RCON port of beta (" + beta + ") (its game port + 10). The two servers" + both},
      {25560, "This server's RCON port 25570 (its game port + 10) is the game port of beta (" + beta +
                  "). The two servers" + both},
      // bare runs on the default port 25565 with RCON port 25575.
      {25575, "Port 25575 is the RCON port of bare (" + bare + ") (its game port + 10). The two servers" + both},
      {30000, std::nullopt},
  };
  for (const Case& c : cases) {
    auto said = find_port_clash(app, alpha, c.port);
    ASSERT_TRUE(said.ok()) << said.error();
    EXPECT_EQ(*said, c.said) << c.port;
  }
  // Its own port is never a clash; a server's own folder counts once, however it is written.
  auto own = find_port_clash(app, beta + "/", 25570);
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(*own, std::nullopt);
}

// A folder known under two names that reach it by different paths (a bind mount of it): its server
// running under one name is the same server under the other, never a clash with itself, whether
// this program runs it or its pid file shows it.
TEST_F(PortClash, OneFolderUnderTwoNamesNeverClashesWithItself) {
  const std::string folder = minecraft("mounted", "server-port=30100\n");
  const std::string said = test::in_bind_mount("PortClashBindMountChild.Run", folder, dir.path() / "mount");
  if (said.starts_with(test::kNoBindMount)) GTEST_SKIP() << said;
  EXPECT_EQ(said, "none; none; none");
}

struct PortClashBindMountChild : PortClash {};

TEST_F(PortClashBindMountChild, Run) {
  const auto mount = test::bind_mount_child();
  if (!mount) GTEST_SKIP() << "run by PortClash.OneFolderUnderTwoNamesNeverClashesWithItself";
  const std::string folder = mount->from.string();
  const std::string other_name = mount->at.string();
  for (const std::string& f : {folder, other_name}) EXPECT_TRUE(set_saved_server_folder(app, f).ok());
  auto said = [](const std::optional<std::string>& text) { return text ? *text : std::string("none"); };
  std::string out;
  // Recorded as started under the other name.
  run(other_name, 30100);
  out += said(clash(folder, 30100)) + "; ";
  auto chosen = find_port_clash(app, folder, 30100);
  out += (chosen.ok() ? said(*chosen) : chosen.error()) + "; ";
  // Shown by its pid file only.
  {
    auto running = app.state().running.lock();
    owned.push_back(std::move(running->at(other_name).child));
    running->clear();
  }
  write_pid_file(folder, owned.back()->pid(), stand_in_launch());
  out += said(clash(folder, 30100));
  for (auto& c : owned) {
    (void)c->kill();
    (void)c->wait();
  }
  test::report_to_parent(out);
}

}  // namespace
}  // namespace kw
