// The game servers' own settings files as the RCON set-up reads and writes them: server.properties
// and the Rust server's cfg/server.cfg, and the game port read from either.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/text.h"
#include "records/game_type.h"
#include "rust_config/rust_config.h"
#include "server_files/properties.h"
#include "settings/server_config.h"
#include "support/files.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(ServerProperties, ReadingRule) {
  const std::string text =
      "#comment=x\n   # indented=y\nmotd=A=B\nnokey\n max-players = 20 \r\nlevel-seed=\npvp=true\npvp=false\n"
      "!bang=1\ncolon:2\n=empty key";
  EXPECT_EQ(parse_properties(text), (std::vector<PropertyEntry>{{"motd", "A=B"},
                                                                {"max-players", "20"},
                                                                {"level-seed", ""},
                                                                {"pvp", "true"},
                                                                {"pvp", "false"},
                                                                {"!bang", "1"},
                                                                {"", "empty key"}}));
  EXPECT_TRUE(split_setting_lines("").empty());
  EXPECT_EQ(split_setting_lines("a\r\nb\n"), (std::vector<std::string_view>{"a", "b"}));
  EXPECT_EQ(split_setting_lines("a\n\nb"), (std::vector<std::string_view>{"a", "", "b"}));
}

TEST(ServerProperties, SettingKeysInPlace) {
  struct Case {
    std::string text;
    std::vector<PropertyEntry> entries;
    std::string out;
  };
  for (const auto& c : std::vector<Case>{
           {"", {}, "\n"},
           {"", {{"a", "1"}, {"b", "2"}}, "a=1\nb=2\n"},
           // comments, blank lines and other keys stay; CRLF becomes LF; a final line ending is added
           {"#c\r\n\r\nmax-players = 20\r\npvp=true\r\npvp=true",
            {{"pvp", "false"}, {"max-players", "20"}},
            "#c\n\nmax-players=20\npvp=false\npvp=true\n"},
           // a key listed twice: the last value in place, the first when appended
           {"x=0\n", {{"x", "1"}, {"x", "2"}, {"y", "3"}, {"y", "4"}}, "x=2\ny=3\n"},
           {"level-seed=\n#motd=x\nmotd\n",
            {{"level-seed", ""}, {"motd", "new"}},
            "level-seed=\n#motd=x\nmotd\nmotd=new\n"},
       }) {
    EXPECT_EQ(set_properties_in_text(c.text, c.entries), c.out) << c.text;
  }
}

TEST(ServerProperties, FileReadAndWritten) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  const fs::path file = dir.path() / "server.properties";
  EXPECT_FALSE(read_server_property(folder, "server-port"));
  ASSERT_TRUE(write_server_properties(folder, {{"server-port", "25565"}}).ok());
  EXPECT_EQ(read_server_property(folder, "server-port"), "25565");

  // Bytes that are not UTF-8 (a Latin-1 motd) survive a change of another key untouched; the
  // readers see no such file.
  test::write_file(file, "motd=Caf\xE9\nserver-port=1\n");
  EXPECT_FALSE(read_server_property(folder, "server-port"));
  EXPECT_TRUE(get_server_properties(folder).empty());
  ASSERT_TRUE(write_server_properties(folder, {{"server-port", "2"}}).ok());
  EXPECT_EQ(test::read_file(file), "motd=Caf\xE9\nserver-port=2\n");
}

TEST(PortValue, DigitsWithAnOptionalPlus) {
  EXPECT_EQ(parse_port_value("25565"), 25565);
  EXPECT_EQ(parse_port_value("+25565"), 25565);
  EXPECT_EQ(parse_port_value("0"), 0);
  EXPECT_EQ(parse_port_value("65535"), 65535);
  for (const char* bad : {"", "+", "-1", "65536", "70000", " 1", "1 ", "1a", "++1", "99999999999999999999"})
    EXPECT_FALSE(parse_port_value(bad)) << bad;
}

TEST(RustCfg, SettingOneValue) {
  struct Case {
    std::string text;
    std::string key, value, out;
  };
  for (const auto& c : std::vector<Case>{
           {"server.hostname \"x\"\n  rcon.port 28016\n// note\n", "rcon.port", "28025",
            "server.hostname \"x\"\nrcon.port \"28025\"\n// note\n"},
           {"a 1", "rcon.web", "true", "a 1\nrcon.web \"true\"\n"},
           {"rcon.portx 1\n", "rcon.port", "5", "rcon.portx 1\nrcon.port \"5\"\n"},
           {"rcon.port\n", "rcon.port", "5", "rcon.port\nrcon.port \"5\"\n"},
           {"a 1\r\nrcon.port 2\r\nrcon.port\t3\r\n", "rcon.port", "5", "a 1\nrcon.port \"5\"\nrcon.port \"5\"\n"},
           // Lines that are not UTF-8 keep their bytes.
           {"server.hostname \"\xff\xfe\"\nrcon.port 1\n", "rcon.port", "5",
            "server.hostname \"\xff\xfe\"\nrcon.port \"5\"\n"},
       }) {
    test::TempDir dir;
    test::write_file(dir.path() / "cfg/server.cfg", c.text);
    ASSERT_TRUE(set_rust_cfg_value(dir.path().string(), c.key, c.value).ok());
    EXPECT_EQ(test::read_file(dir.path() / "cfg/server.cfg"), c.out) << c.text;
  }
  test::TempDir fresh;
  ASSERT_TRUE(set_rust_cfg_value(fresh.path().string(), "rcon.web", "true").ok());
  EXPECT_EQ(test::read_file(fresh.path() / "cfg/server.cfg"), "rcon.web \"true\"\n");
}

// The cfg folder or server.cfg planted as a link to a sibling folder: the setting (an RCON password)
// is never written there, nor is what is there read or copied into the server folder.
TEST(RustCfg, ALinkedCfgIsNeitherReadNorWritten) {
  struct Case {
    const char* at;      // the link in the server folder
    const char* target;  // ... and what it leads to in `outside`
  } cases[] = {{"cfg", "cfg"}, {"cfg/server.cfg", "cfg/server.cfg"}};
  for (const auto& c : cases) {
    test::TempDir dir;
    const fs::path server = dir.path() / "server";
    const fs::path outside = dir.path() / "outside";
    const std::string secret = "server.port 28015\nrcon.password \"outside\"\n";
    test::write_file(outside / "cfg/server.cfg", secret);
    fs::create_directories((server / c.at).parent_path());
    fs::create_symlink(outside / c.target, server / c.at);
    Status set = set_rust_cfg_value(server.string(), "rcon.password", "new");
    EXPECT_EQ(set.ok() ? "written" : set.error(), "Refusing unsafe path: cfg/server.cfg") << c.at;
    EXPECT_EQ(test::read_file(outside / "cfg/server.cfg"), secret) << c.at;
    EXPECT_TRUE(fs::is_symlink(server / c.at)) << c.at;
    EXPECT_EQ(read_rust_cfg_value(server.string(), "rcon.password"), std::nullopt) << c.at;
    EXPECT_EQ(read_game_port(server.string(), GameType::Rust), std::nullopt) << c.at;
  }
}

TEST(ServerPort, FromTheFileOfTheServersGame) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  struct Case {
    std::string properties, cfg;
    bool rust;
    std::optional<uint16_t> port;
  };
  for (const auto& c : std::vector<Case>{
           {"server-port=+25565\n", "", false, 25565},
           {"server-port=-1\n", "", false, std::nullopt},
           {"", "", false, std::nullopt},
           {"server-port=25565\n", "server.port \"28015\"\n", true, 28015},
           {"", "server.port 28015\n", true, 28015},
           {"", "server.port \"70000\"\n", true, std::nullopt},
           {"", "server.port\nserver.port 28015\n", true, std::nullopt},  // the bare line matches first
           {"server-port=25565\n", "", true, std::nullopt},               // no cfg: none
       }) {
    fs::remove_all(dir.path() / "cfg");
    fs::remove(dir.path() / "server.properties");
    if (!c.properties.empty()) test::write_file(dir.path() / "server.properties", c.properties);
    if (!c.cfg.empty()) test::write_file(dir.path() / "cfg/server.cfg", c.cfg);
    ASSERT_TRUE(update_server_config(folder, [&](ServerConfig& s) {
                  s.game_type = c.rust ? GameType::Rust : GameType::Minecraft;
                }).ok());
    EXPECT_EQ(read_server_port(folder), c.port) << c.properties << "|" << c.cfg;
  }
}

}  // namespace
}  // namespace kw
