// Platform and version detection over real server folder layouts (tests/unit/fixtures/detection,
// copied into a temporary folder so that nothing is written into the source tree).
#include <gtest/gtest.h>

#include <fstream>

#include "settings/detection.h"
#include "settings/server_config.h"
#include "settings/server_settings.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KW_SOURCE_DIR) / "tests/unit/fixtures/detection";

struct SettingsDetection : ::testing::Test {
  test::TempDir dir;
  // A fresh copy of a fixture tree.
  std::string tree(const std::string& name) {
    fs::copy(kFixtures / name, dir.path() / name, fs::copy_options::recursive);
    return (dir.path() / name).string();
  }
  // An empty server folder holding the given files (empty ones).
  std::string folder_with(const std::string& name, std::initializer_list<const char*> files) {
    fs::path root = dir.path() / name;
    fs::create_directories(root);
    for (const char* f : files) {
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f) << "";
    }
    return root.string();
  }
};

TEST_F(SettingsDetection, FixtureLayouts) {
  struct Case {
    const char* tree;
    const char* platform;
    std::optional<std::string> version;
  } cases[] = {
      {"paper", "Paper", "1.20.4"},  // version_history.json comes before the jar name
      {"purpur", "Purpur", "1.20.4"},
      {"spigot", "Spigot", "1.8.8"},
      {"fabric", "Fabric", "1.20.6"},  // a plugins folder does not matter once the jar tells
      {"forge", "Forge", "1.20.1"},
      {"neoforge", "NeoForge", "1.21.1"},
      {"vanilla", "Vanilla", "1.12.2"},
      {"rust", "Vanilla", std::nullopt},
      {"modded", "Fabric/Forge (modded, exact loader undetected)", std::nullopt},
      {"bukkit-family", "Bukkit-family (exact flavor undetected)", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string folder = tree(c.tree);
    ServerInfo info = get_server_info(folder);
    EXPECT_EQ(info.platform, c.platform) << c.tree;
    EXPECT_EQ(info.version, c.version) << c.tree;
    EXPECT_FALSE(fs::exists(fs::path(folder) / "kettleway-server-config.json")) << c.tree;
  }
}

TEST_F(SettingsDetection, VersionSourcesInOrder) {
  // The user's manual version wins over every file.
  const std::string paper = tree("paper");
  ASSERT_TRUE(set_manual_mc_version(paper, std::string(" 1.99 ")).ok());
  EXPECT_EQ(get_server_info(paper).version, "1.99");

  // The version the server was created with is the last resort.
  const std::string rust = tree("rust");
  ASSERT_TRUE(set_created_mc_version(rust, "1.18.2").ok());
  EXPECT_EQ(get_server_info(rust).version, "1.18.2");

  // version_history.json: after "MC: " up to ")", or the whole text, trimmed.
  const std::pair<const char*, std::optional<std::string>> histories[] = {
      {R"x({"currentVersion": "git-Paper-196 (MC: 1.20.1)"})x", "1.20.1"},
      {R"({"currentVersion": "1.19.4 "})", "1.19.4"},
      {R"({"currentVersion": "x MC: 1.21"})", "1.21"},
      {R"({"currentVersion": "   "})", std::nullopt},
      {R"({"currentVersion": 5})", std::nullopt},
      {R"(["1.20"])", std::nullopt},
      {"not json", std::nullopt},
  };
  int n = 0;
  for (const auto& [text, expected] : histories) {
    const std::string f = folder_with("h" + std::to_string(n++), {});
    std::ofstream(fs::path(f) / "version_history.json") << text;
    EXPECT_EQ(get_server_info(f).version, expected) << text;
  }
}

TEST_F(SettingsDetection, LibraryFoldersAndArgumentsFiles) {
  const std::string neo = folder_with("neo", {"libraries/net/neoforged/neoforge/21.0.5/x.jar"});
  EXPECT_EQ(get_server_info(neo), (ServerInfo{"Vanilla", "1.21"}));
  const std::string neo_args = folder_with("neo2", {"libraries/net/neoforged/neoforge/21.1.77/win_args.txt"});
  EXPECT_EQ(get_server_info(neo_args), (ServerInfo{"NeoForge", "1.21.1"}));
  const std::string not_neo = folder_with("neo3", {"libraries/net/neoforged/neoforge/beta/x.txt"});
  EXPECT_EQ(get_server_info(not_neo).version, std::nullopt);
  // The arguments file counts down to three levels below the library folder, not deeper.
  const std::string deep = folder_with("deep", {"libraries/net/minecraftforge/forge/a/b/c/unix_args.txt"});
  EXPECT_EQ(get_server_info(deep).platform, "Forge");
  const std::string deeper = folder_with("deeper", {"libraries/net/minecraftforge/forge/a/b/c/d/unix_args.txt"});
  EXPECT_EQ(get_server_info(deeper).platform, "Vanilla");
  // A jar named neoforge is NeoForge, not Forge.
  EXPECT_EQ(get_server_info(folder_with("nf", {"neoforge-21.1.77-universal.jar"})).platform, "NeoForge");
  // Installers are passed over while another jar exists; the name test ignores letter case.
  EXPECT_EQ(get_server_info(folder_with("inst", {"a-installer.jar", "Server-BUKKIT.JAR"})).platform, "Bukkit");
  EXPECT_EQ(get_server_info(folder_with("only-inst", {"forge-1.20.1-installer.jar"})).platform, "Forge");
}

// What the platform and version are told from, planted as a link to a sibling folder: nothing is
// told from what a link leads to.
TEST_F(SettingsDetection, LinksInTheFolderTellNothing) {
  const fs::path outside = dir.path() / "outside";
  for (const char* f : {"paper-1.21.jar", "mods/a.jar", "libs/net/minecraft/server/1.19/x.jar",
                        "libs/net/neoforged/neoforge/21.1.77/unix_args.txt"}) {
    fs::create_directories((outside / f).parent_path());
    std::ofstream(outside / f) << "";
  }
  std::ofstream(outside / "history.json") << R"x({"currentVersion": "git-Paper-196 (MC: 1.20.1)"})x";
  struct Case {
    const char* at;      // the link in the server folder
    const char* target;  // ... and what it leads to in `outside`
  } cases[] = {
      {"paper-1.21.jar", "paper-1.21.jar"},
      {"mods", "mods"},
      {"plugins", "mods"},
      {"version_history.json", "history.json"},
      {"libraries/net/minecraft", "libs/net/minecraft"},
      // A linked libraries folder holds no loader's argument file, wherever it leads.
      {"libraries", "libs"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = folder_with("l" + std::to_string(n++), {});
    fs::create_directories((fs::path(folder) / c.at).parent_path());
    fs::create_symlink(outside / c.target, fs::path(folder) / c.at);
    const ServerInfo info = get_server_info(folder);
    EXPECT_EQ(info.platform, "Vanilla") << c.at;
    EXPECT_EQ(info.version, std::nullopt) << c.at;
  }
}

TEST_F(SettingsDetection, AMissingFolderIsVanillaWithoutAVersion) {
  EXPECT_EQ(get_server_info((dir.path() / "nowhere").string()), (ServerInfo{"Vanilla", std::nullopt}));
}

TEST(SettingsVersionText, FindsTheFirstVersionLikeRun) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"paper-1.21.4-196.jar", "1.21.4"},
      {"minecraft_server.1.12.2.jar", "1.12.2"},
      {"1.20.", "1.20"},
      {"v1.20..", "1.20"},
      {"2024.1.5", std::nullopt},
      {"1..2", std::nullopt},
      {"123", std::nullopt},
      {"", std::nullopt},
      {"build 2024.1.5 for 1.19.2", "1.19.2"},
      {"1.2.3.4", "1.2.3"},
      {"100.1 then 1.8", "1.8"},
      {"x1.8y", "1.8"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(find_mc_version_in_text(text), expected) << text;
}

}  // namespace
}  // namespace kw
