// Adopting existing server folders: what the scan makes of real folders, and what the import writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server_creation/import.h"
#include "settings/server_config.h"
#include "unit/support/files.h"
#include "unit/support/outcomes.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// One row of the scan table. The files are created in a new temp folder, and the expected text is
// compared with the scan's compact JSON as one string, so field order and a written-out null
// matter as much as the values.
struct Layout {
  const char* what;
  std::vector<std::pair<std::string, std::string>> files;  // a name ending in "/" is a folder
  std::string expected;                                    // the scan, with FOLDER for the folder's path
};

// Fills in the temp folder's path, which is known only at run time. The string is taken by value,
// so the table row keeps its placeholder. With /tmp/x, FOLDER/aaa.jar becomes /tmp/x/aaa.jar, and
// a text without the placeholder comes back unchanged.
std::string replace_folder(std::string s, const std::string& folder) {
  // Every pass searches from the start again and stops once no placeholder is left, so the
  // folder's own path must not contain the word FOLDER or the loop would never end. The 6 is the
  // length of that word.
  for (size_t at; (at = s.find("FOLDER")) != std::string::npos;) s.replace(at, 6, folder);
  return s;
}

TEST(ServerImport, ScanOfRealFolders) {
  // NeoForge numbers map to Minecraft ones only in the installer's layout: folder 20.4.80 gives
  // 1.20.4, while neoforge-21.1.1.jar gives null. The history rows use the raw string delimiter j
  // because their JSON contains a closing parenthesis followed by a quote, which would end a plain
  // raw string early.
  const Layout layouts[] = {
      {"paper jar ranks above an earlier one",
       {{"aaa.jar", ""}, {"Paper-1.20.4.jar", ""}, {"server.properties", "motd=x\n"}, {"world/", ""}},
       R"({"platform":"paper","mc_version":"1.20.4","jar_path":"FOLDER/Paper-1.20.4.jar","has_world":true,"confidence":"high","eula_accepted":false})"},
      {"capital extension is no jar here",
       {{"SERVER.JAR", ""}, {"server.properties", ""}},
       R"({"platform":"unknown","mc_version":null,"jar_path":null,"has_world":false,"confidence":"low","eula_accepted":false})"},
      {"an installer alone",
       {{"forge-1.20.1-47.2.0-installer.jar", ""}, {"server.properties", ""}},
       R"({"platform":"forge","mc_version":"1.20.1","jar_path":"FOLDER/forge-1.20.1-47.2.0-installer.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"a version run that starts with a dot",
       {{"minecraft_server.1.19.4.jar", ""}, {"server.properties", ""}},
       R"({"platform":"vanilla","mc_version":null,"jar_path":"FOLDER/minecraft_server.1.19.4.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
      {"a neoforge jar",
       {{"neoforge-21.1.1.jar", ""}},
       R"({"platform":"neoforge","mc_version":null,"jar_path":"FOLDER/neoforge-21.1.1.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
      {"a neoforge installer's layout, no jar at the top, the EULA accepted",
       {{"libraries/net/neoforged/neoforge/20.4.80/unix_args.txt", "-cp x"},
        {"server.properties", ""},
        {"eula.txt", "#By changing the setting below to TRUE you are indicating your agreement\neula=TRUE\n"}},
       R"({"platform":"neoforge","mc_version":"1.20.4","jar_path":"FOLDER/libraries/net/neoforged/neoforge/20.4.80/unix_args.txt","has_world":false,"confidence":"high","eula_accepted":true})"},
      {"a forge installer's layout, the EULA not accepted",
       {{"libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt", "-cp x"}, {"eula.txt", "eula=false\n"}},
       R"({"platform":"forge","mc_version":"1.20.1","jar_path":"FOLDER/libraries/net/minecraftforge/forge/1.20.1-47.2.0/unix_args.txt","has_world":false,"confidence":"low","eula_accepted":false})"},
      {"an accepted EULA beside a jar",
       {{"paper-1.21.jar", ""}, {"eula.txt", "eula = true\n"}},
       R"({"platform":"paper","mc_version":"1.21","jar_path":"FOLDER/paper-1.21.jar","has_world":false,"confidence":"low","eula_accepted":true})"},
      {"version history wins over the jar's name",
       {{"server.jar", ""},
        {"server.properties", "level-name=survival\n"},
        {"survival/", ""},
        {"version_history.json", R"j({"currentVersion":"git-Paper-196 (MC: 1.20.1)","oldVersion":"1.19.4"})j"}},
       R"({"platform":"paper","mc_version":"1.20.1","jar_path":"FOLDER/server.jar","has_world":true,"confidence":"high","eula_accepted":false})"},
      {"history without a version",
       {{"fabric-server.jar", ""}, {"version_history.json", "{}"}, {"world/", ""}},
       R"({"platform":"fabric","mc_version":null,"jar_path":"FOLDER/fabric-server.jar","has_world":true,"confidence":"low","eula_accepted":false})"},
      {"history that is not UTF-8",
       {{"vanilla-1.21.jar", ""}, {"server.properties", ""}, {"version_history.json", "1.20.1\xff"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"no server.properties",
       {{"paper-1.21.jar", ""}},
       R"({"platform":"paper","mc_version":"1.21","jar_path":"FOLDER/paper-1.21.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
      {"a folder named like a jar",
       {{"server.jar/", ""}, {"server.properties", ""}},
       R"({"platform":"vanilla","mc_version":null,"jar_path":"FOLDER/server.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
  };
  // Each row gets its own temp folder, so a jar or world from one row can't change the ranking in
  // the next.
  for (const auto& l : layouts) {
    test::TempDir dir;
    for (const auto& [name, content] : l.files) {
      // back() needs a non-empty string, so a row must not list an empty name.
      if (name.back() == '/') {
        fs::create_directories(dir.path() / name);
      } else {
        // For the neoforge layout this creates libraries down to 20.4.80. For a top-level name the
        // parent is the temp folder itself, and the call changes nothing.
        fs::create_directories((dir.path() / name).parent_path());
        test::write_file(dir.path() / name, content);
      }
    }
    Result<InstallScan> scan = scan_existing_install(dir.path().string());
    // A failed scan has no value to dereference below, so the row is skipped and the remaining
    // rows still run.
    if (!test::succeeded(scan, l.what)) continue;
    EXPECT_EQ(json::to_compact(*scan), replace_folder(l.expected, dir.path().string())) << l.what;
  }
  // A missing folder is an error, unlike a folder without a usable jar, which scans successfully
  // as platform unknown with a null jar_path.
  EXPECT_EQ(scan_existing_install("/nonexistent/kw-folder").error(), "That folder doesn't exist.");
}

// The folder being imported becomes a server folder: a link planted in it leads to a sibling
// folder, and nothing there is taken for the server's jar, world, EULA, version or properties.
TEST(ServerImport, LinksInTheFolderAreNotFollowed) {
  // Like Layout, with links added. FOLDER stands here for the server subfolder, not for the temp
  // folder around it.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // as in ScanOfRealFolders
    std::vector<std::pair<std::string, std::string>> links;  // in the folder → in `outside`
    std::string expected;
  };
  // Each row is built so that following the link would change the result: a linked eula.txt would
  // turn eula_accepted true, and a linked server.properties would raise low to high. In the
  // level-name row only worlds is a link and main behind it is a real folder, so checking just the
  // last part of the path would not be enough.
  const Case cases[] = {
      {"the only jar is a link",
       {{"server.properties", ""}},
       {{"paper-1.21.jar", "paper-1.21.jar"}},
       R"({"platform":"unknown","mc_version":null,"jar_path":null,"has_world":false,"confidence":"low","eula_accepted":false})"},
      {"a linked jar ranks above a real one",
       {{"aaa.jar", ""}},
       {{"paper-1.21.jar", "paper-1.21.jar"}},
       R"({"platform":"unknown","mc_version":null,"jar_path":"FOLDER/aaa.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
      {"the world is a link",
       {{"vanilla-1.21.jar", ""}, {"server.properties", ""}},
       {{"world", "world"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"the level name leads through a linked folder",
       {{"vanilla-1.21.jar", ""}, {"server.properties", "level-name=worlds/main\n"}},
       {{"worlds", "worlds"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"eula.txt is a link",
       {{"vanilla-1.21.jar", ""}, {"server.properties", ""}},
       {{"eula.txt", "eula.txt"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"version_history.json is a link",
       {{"vanilla-1.21.jar", ""}, {"server.properties", ""}},
       {{"version_history.json", "version_history.json"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"high","eula_accepted":false})"},
      {"server.properties is a link",
       {{"vanilla-1.21.jar", ""}},
       {{"server.properties", "server.properties"}},
       R"({"platform":"vanilla","mc_version":"1.21","jar_path":"FOLDER/vanilla-1.21.jar","has_world":false,"confidence":"low","eula_accepted":false})"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // Both folders share one temp folder as siblings, so the link targets really exist but lie
    // outside what is scanned.
    const fs::path folder = dir.path() / "server";
    const fs::path outside = dir.path() / "outside";
    fs::create_directories(folder);
    for (const auto& [name, content] : c.files) {
      if (name.back() == '/') {
        fs::create_directories(folder / name);
      } else {
        fs::create_directories((folder / name).parent_path());
        test::write_file(folder / name, content);
      }
    }
    // All targets are written for every row, even those it doesn't link to. A result without them
    // therefore comes from the link being ignored, not from a dangling link.
    test::write_file(outside / "paper-1.21.jar", "sentinel");
    test::write_file(outside / "world/level.dat", "sentinel");
    test::write_file(outside / "worlds/main/level.dat", "sentinel");
    test::write_file(outside / "eula.txt", "eula=true\n");
    // If this were read, it would replace vanilla 1.21 with paper 1.20.1 in the result, as the
    // history row of the scan table shows.
    test::write_file(outside / "version_history.json", R"j({"currentVersion":"git-Paper-196 (MC: 1.20.1)"})j");
    test::write_file(outside / "server.properties", "motd=x\n");
    // create_symlink takes the target first and the new link second, the reverse of the order in
    // the pair.
    for (const auto& [at, target] : c.links) fs::create_symlink(outside / target, folder / at);
    Result<InstallScan> scan = scan_existing_install(folder.string());
    if (!test::succeeded(scan, c.what)) continue;
    EXPECT_EQ(json::to_compact(*scan), replace_folder(c.expected, folder.string())) << c.what;
  }

  // Importing: a linked jar is no server jar, and a linked eula.txt is neither read nor written.
  test::TempDir dir;
  const fs::path folder = dir.path() / "server";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(folder);
  test::write_file(outside / "server.jar", "sentinel");
  test::write_file(outside / "eula.txt", "eula=false\n");
  fs::create_symlink(outside / "server.jar", folder / "server.jar");
  // The link is the only jar at this point, so the import must answer as it does for an empty
  // folder.
  EXPECT_EQ(import_existing_server(folder.string(), "vanilla", "1.21").error(), "No server jar found in that folder.");
  // A real jar lets the import get past the jar check and reach the EULA step.
  test::write_file(folder / "paper.jar", "");
  fs::create_symlink(outside / "eula.txt", folder / "eula.txt");
  ASSERT_TRUE(import_existing_server(folder.string(), "paper", "1.21").ok());
  // This and the next check cover two different mistakes: replacing the link with a regular file,
  // and writing through it into the sibling folder.
  EXPECT_TRUE(fs::is_symlink(folder / "eula.txt"));
  EXPECT_EQ(test::read_file(outside / "eula.txt"), "eula=false\n");
}

// A run of digits and dots counts when it starts with 1. and has a number after it; trailing dots
// are dropped. In the fourth row 12, 1. and 2.1 are passed over and 1.7.10. gives 1.7.10. A run
// such as 11.2 or ..1.2 is not searched for a version further inside.
TEST(ServerImport, VersionRuns) {
  const std::pair<const char*, const char*> cases[] = {
      {"x-1.2.jar", "1.2"},
      {"x-1..jar", ""},
      {"a 1.21.1.2 b", "1.21.1.2"},
      {"12 1.x 2.1 1.7.10.", "1.7.10"},
      {"é1.20é", "1.20"},
      {"11.2", ""},
      {"..1.2", ""},
  };
  // No match is turned into an empty string, so the rows with an empty expectation mean that
  // nothing was found.
  for (const auto& [text, version] : cases) EXPECT_EQ(extract_minecraft_version(text).value_or(""), version) << text;
}

// A version the user typed is stored only when it reads as one: a release, a pre-release or
// release candidate, a snapshot. What does not is refused with words, before anything is written.
TEST(ServerImport, VersionTypedIsRefusedUnlessItIsOne) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  // With a jar present, a refusal below can only be about the version.
  test::write_file(dir.path() / "server.jar", "");
  for (const char* good :
       {"1.21.1", "1.8", "1.20.4", "1.21-pre1", "1.21.5-rc2", "1.14.4 Pre-Release 1", "24w14a", "b1.7.3"}) {
    // Every accepted import overwrites the stored version in the same folder. The last one,
    // b1.7.3, is what the refusal loop expects to find, so changing the end of this list means
    // changing that check too.
    ASSERT_TRUE(import_existing_server(folder, "vanilla", good).ok()) << good;
    EXPECT_EQ(load_server_config(folder).created_mc_version, good);
  }
  // The accepted imports left an eula.txt behind. It is removed so that its absence after each
  // refusal shows that nothing was written.
  fs::remove(dir.path() / "eula.txt");
  // Spaces are refused at either end, though the accepted 1.14.4 Pre-Release 1 has them inside.
  for (const char* bad : {".2", "1.", "1", "2.", "1..2", "latest", "1.21 ", " 1.21", "1.21/../x", "v1.21", "-1.21"}) {
    EXPECT_EQ(import_existing_server(folder, "paper", bad).error(),
              "\"" + std::string(bad) + "\" is not a Minecraft version. Enter one such as 1.21.1.")
        << bad;
    EXPECT_EQ(load_server_config(folder).created_mc_version, "b1.7.3") << bad;
    EXPECT_EQ(load_server_config(folder).game_type, GameType::Minecraft) << bad;
    EXPECT_FALSE(fs::exists(dir.path() / "eula.txt")) << bad;
  }
}

// One folder carries its state through the steps, so their order matters: first no jar, then a jar
// without eula.txt, then an eula.txt that already says false.
TEST(ServerImport, ImportWritesOnlyWhatIsMissing) {
  test::TempDir dir;
  const std::string folder = dir.path().string();
  EXPECT_EQ(import_existing_server(folder, "paper", "1.21").error(), "No server jar found in that folder.");
  // The extension is matched by case, so this file doesn't count as a jar and the same error is
  // expected again.
  test::write_file(dir.path() / "SERVER.JAR", "");
  EXPECT_EQ(import_existing_server(folder, "paper", "1.21").error(), "No server jar found in that folder.");
  EXPECT_EQ(import_existing_server(folder + "/missing", "paper", "1.21").error(), "That folder doesn't exist.");

  test::write_file(dir.path() / "server.jar", "");
  // An empty version is accepted and stored as empty, unlike the malformed ones that are refused.
  ASSERT_TRUE(import_existing_server(folder, "vanilla", "").ok());
  EXPECT_EQ(test::read_file(dir.path() / "eula.txt"), "eula=true\n");
  EXPECT_EQ(load_server_config(folder).created_mc_version, "");
  EXPECT_EQ(load_server_config(folder).game_type, GameType::Minecraft);

  // An existing answer must survive the import, even a refusal; only a missing eula.txt is
  // created.
  test::write_file(dir.path() / "eula.txt", "eula=false\n");
  ASSERT_TRUE(import_existing_server(folder, "rust", "1.21").ok());
  EXPECT_EQ(test::read_file(dir.path() / "eula.txt"), "eula=false\n");
  EXPECT_EQ(load_server_config(folder).game_type, GameType::Rust);
  // The platform name is matched by case: rust selects the Rust game type, while Rust falls back
  // to Minecraft. It also shows that a repeated import replaces the stored game type.
  ASSERT_TRUE(import_existing_server(folder, "Rust", "1.21").ok());
  EXPECT_EQ(load_server_config(folder).game_type, GameType::Minecraft);

  // A NeoForge installer's layout has no jar at its top: its argument file is what starts it.
  test::TempDir neoforge;
  const fs::path args = neoforge.path() / "libraries/net/neoforged/neoforge/20.4.80/unix_args.txt";
  fs::create_directories(args.parent_path());
  test::write_file(args, "-cp x");
  ASSERT_TRUE(import_existing_server(neoforge.path().string(), "neoforge", "1.20.4").ok());
  // The EULA file belongs at the top of the server folder, not beside the argument file deep in
  // libraries.
  EXPECT_EQ(test::read_file(neoforge.path() / "eula.txt"), "eula=true\n");
}

}  // namespace
}  // namespace kw
