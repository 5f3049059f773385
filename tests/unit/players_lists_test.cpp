// The player lists read from the game server's own files, and the LuckPerms detection over plugin
// folders.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_registry.h"
#include "lib/app.h"
#include "lib/command.h"
#include "luckperms/luckperms.h"
#include "player_lists/player_lists.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

// Replaces any existing file. Binary mode keeps line ends and invalid bytes exactly as given, and
// the temporary stream is closed at the end of the statement, so the code under test sees the
// whole text.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The app's data and the game server's folder are siblings below one temporary directory, so the
// commands work on a folder outside the app's own data.
struct PlayerLists : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  std::string folder = (dir.path() / "server").string();
  void SetUp() override { fs::create_directories(folder); }

  // The command's reply text for the file holding `text` (none: no file).
  std::string reply(const char* command, const char* file, const std::optional<std::string>& text) {
    // Clears what the previous case left; otherwise a case with no text would read the old list.
    // Removing an absent file is not an error.
    fs::remove(fs::path(folder) / file);
    if (text) put(fs::path(folder) / file, *text);
    auto a = test::call(app, command_registry(), command, {{"folder", folder}});
    // Even an unreadable list must give a successful reply, holding `[]`, not a command error.
    EXPECT_TRUE(a.ok) << a.payload;
    return a.payload;
  }
};

// Two grades of damage are told apart. An entry that does not fit is dropped alone, while text
// after the array, or an invalid UTF-8 byte anywhere, empties the whole list. An entry may also be
// an array with its values in field order, so `["u2","Steve"]` reads like an object.
TEST_F(PlayerLists, FilesAreReadLeniently) {
  const std::string alex = R"({"uuid":"u1","name":"Alex"})";
  // For ops, `level` must be an integer from 0 to 255: 300, -1, 4.0 and `"4"` each drop their
  // entry, as does a missing `bypassesPlayerLimit`. For bans, missing texts become empty strings,
  // but one of the wrong type, such as `reason` 7, drops the entry. Unknown keys are left out of
  // the reply.
  struct Case {
    const char* command;
    const char* file;
    std::optional<std::string> text;
    std::string want;
  } cases[] = {
      {"read_whitelist", "whitelist.json", std::nullopt, "[]"},
      {"read_whitelist", "whitelist.json", "", "[]"},
      {"read_whitelist", "whitelist.json", " [1, " + alex + R"(, {"name":"NoUuid"}, null, "x", ["u2","Steve"]] )",
       R"([{"uuid":"u1","name":"Alex"},{"uuid":"u2","name":"Steve"}])"},
      {"read_whitelist", "whitelist.json", "[" + alex + "] trailing", "[]"},
      {"read_whitelist", "whitelist.json", "[" + alex + R"(, {"uuid":"u3","name":"K\u00e9"}])" + "\xFF", "[]"},
      {"read_whitelist", "whitelist.json", R"([{"uuid":"u1","name":"Alex","extra":{"a":1}}])",
       R"([{"uuid":"u1","name":"Alex"}])"},
      {"read_ops", "ops.json", "{}", "[]"},
      {"read_ops", "ops.json",
       R"([{"uuid":"a","name":"A","level":4,"bypassesPlayerLimit":false},
           {"uuid":"b","name":"B","level":4},
           {"uuid":"c","name":"C","level":300,"bypassesPlayerLimit":true},
           {"uuid":"d","name":"D","level":-1,"bypassesPlayerLimit":true},
           {"uuid":"e","name":"E","level":4.0,"bypassesPlayerLimit":true},
           {"uuid":"f","name":"F","level":"4","bypassesPlayerLimit":true},
           {"uuid":"g","name":"G","level":255,"bypassesPlayerLimit":true}])",
       R"([{"uuid":"a","name":"A","level":4,"bypassesPlayerLimit":false},)"
       R"({"uuid":"g","name":"G","level":255,"bypassesPlayerLimit":true}])"},
      {"read_banned_players", "banned-players.json",
       R"([{"uuid":"a","name":"A"},
           {"uuid":"b","name":"B","created":"2024-01-01 10:00:00 +0000","source":"Server","expires":"forever","reason":"grief","x":1},
           {"uuid":"c","name":"C","reason":7}])",
       R"([{"uuid":"a","name":"A","created":"","source":"","expires":"","reason":""},)"
       R"({"uuid":"b","name":"B","created":"2024-01-01 10:00:00 +0000","source":"Server","expires":"forever","reason":"grief"}])"},
  };
  // Replies are compared as text, so the key order and compact form are part of what is pinned.
  for (const auto& c : cases)
    EXPECT_EQ(reply(c.command, c.file, c.text), c.want) << c.command << " " << c.text.value_or("<none>");
}

// A list file that is a link, to a list in a sibling folder, is refused in the path rule's words
// and never read through.
TEST_F(PlayerLists, ALinkedListIsRefused) {
  const fs::path outside = dir.path() / "outside";
  // The entry has the fields that all three commands need, as missing ban texts default to empty.
  // Were the link followed, each command would reply with Alex instead of failing for some other
  // reason.
  put(outside / "list.json", R"([{"uuid":"u1","name":"Alex","level":4,"bypassesPlayerLimit":false}])");
  const std::pair<const char*, const char*> cases[] = {
      {"read_whitelist", "whitelist.json"}, {"read_ops", "ops.json"}, {"read_banned_players", "banned-players.json"}};
  for (const auto& [command, file] : cases) {
    fs::create_symlink(outside / "list.json", fs::path(folder) / file);
    auto a = test::call(app, command_registry(), command, {{"folder", folder}});
    EXPECT_FALSE(a.ok) << command;
    // The message names the file relative to the server folder, not its full path or the link's
    // target.
    EXPECT_EQ(a.payload, "Refusing unsafe path: " + std::string(file)) << command;
  }
}

// The first line with a usable port wins, and 8076 stands when there is none. Unusable lines are
// passed over, not treated as the answer: after `"9000"` in quotes, the next line's 9004 is taken.
// Quotes, a trailing note, -1, an empty value and 65536, one above the 16-bit maximum, are
// unusable. Indentation, a leading plus, a carriage return and text after a second colon are
// tolerated.
TEST(LuckPermsConfig, WebEditorPortLines) {
  struct Case {
    std::string text;
    uint16_t port;
  } cases[] = {
      {"", 8076},
      {"web-editor-port: 9000\n", 9000},
      {"web:\n    web-editor-port:   9001   \r\nother: 1\n", 9001},
      {"web-editor-port: +9002", 9002},
      {"web-editor-port: 9003:extra\n", 9003},
      {"web-editor-port: '9000'\nweb-editor-port: 9000 # note\nweb-editor-port: -1\nweb-editor-port: 65536\n"
       "web-editor-port:\n",
       8076},
      {"web-editor-port: \"9000\"\nweb-editor-port: 9004\n", 9004},
      {"# web-editor-port: 9000\nx-web-editor-port: 9000\n", 8076},
      {"web-editor-port: 9005\nweb-editor-port: 9006\n", 9005},
      {"Web-Editor-Port: 9000\n", 8076},
  };
  for (const auto& c : cases) EXPECT_EQ(luckperms_port_from_config(c.text), c.port) << c.text;
}

// Detection goes by the names in `plugins`, compared in lower case and ending in `.jar`; the files
// hold just `x`, so their contents play no part. A directory with such a name counts as well. The
// configuration only chooses the port.
TEST(LuckPermsDetection, PluginFolders) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // below the server folder; a trailing '/' makes a directory
    std::string config;              // plugins/LuckPerms/config.yml when not empty
    std::optional<std::string> url;
  } cases[] = {
      {"no plugins folder", {"server.jar"}, "", std::nullopt},
      {"plugins is a file", {"plugins"}, "", std::nullopt},
      {"no plugin jar", {"plugins/EssentialsX.jar", "plugins/LuckPerms/"}, "web-editor-port: 9000", std::nullopt},
      {"versioned jar, no config", {"plugins/LuckPerms-Bukkit-5.4.102.jar"}, "", "http://localhost:8076"},
      {"upper-case ending", {"plugins/LUCKPERMS.JAR"}, "", "http://localhost:8076"},
      {"a further ending", {"plugins/LuckPerms-Bukkit-5.4.102.jar.disabled"}, "", std::nullopt},
      {"a folder named like the jar", {"plugins/luckperms.jar/"}, "", "http://localhost:8076"},
      {"the Kelvin sign lower-cases to k", {"plugins/Luc\xE2\x84\xAAPerms.jar"}, "", "http://localhost:8076"},
      {"a name that is not UTF-8", {"plugins/\xFFLuckPerms.jar"}, "", "http://localhost:8076"},
      {"configured port", {"plugins/LuckPerms-Bukkit.jar"}, "  web-editor-port: 9000\n", "http://localhost:9000"},
      {"config not UTF-8 reads as empty",
       {"plugins/LuckPerms-Bukkit.jar"},
       "web-editor-port: 9000\n\xFF",
       "http://localhost:8076"},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so a jar from an earlier one cannot cause a detection.
    test::TempDir dir;
    for (const auto& f : c.files) {
      // `put` would write a regular file, so names ending in a slash are created as directories
      // instead. That is how the empty `plugins/LuckPerms/` and the folder named like a jar come
      // about.
      if (f.ends_with('/')) fs::create_directories(dir.path() / f);
      else put(dir.path() / f, "x");
    }
    // In the "no plugin jar" case this file names port 9000, yet nothing may be detected: a
    // leftover configuration is no proof of the plugin.
    if (!c.config.empty()) put(dir.path() / "plugins" / "LuckPerms" / "config.yml", c.config);
    auto info = get_luckperms_info(dir.path().string());
    // Cases without a URL end here, before either optional is dereferenced.
    if (!c.url) {
      EXPECT_FALSE(info.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(info.has_value()) << c.what;
    // Compares the whole record, so the two flags around the URL are pinned too.
    EXPECT_EQ(*info, (LuckPermsInfo{true, *c.url, false})) << c.what;
  }
}

// Links planted in the server folder, each leading to a sibling folder that holds a LuckPerms jar
// and a configuration naming port 9000: none is followed.
TEST(LuckPermsDetection, LinksAreNotFollowed) {
  struct Case {
    const char* what;
    std::vector<std::string> files;                          // real files below the server folder
    std::vector<std::pair<std::string, std::string>> links;  // below the server folder -> below outside
    std::optional<std::string> url;
  } cases[] = {
      {"plugins is a link: as if there were none", {}, {{"plugins", "plugins"}}, std::nullopt},
      {"the jar is a link",
       {"plugins/EssentialsX.jar"},
       {{"plugins/LuckPerms.jar", "plugins/LuckPerms.jar"}},
       std::nullopt},
      {"the config is a link: the default port",
       {"plugins/LuckPerms.jar"},
       {{"plugins/LuckPerms/config.yml", "plugins/LuckPerms/config.yml"}},
       "http://localhost:8076"},
      {"the config's folder is a link: the default port",
       {"plugins/LuckPerms.jar"},
       {{"plugins/LuckPerms", "plugins/LuckPerms"}},
       "http://localhost:8076"},
  };
  for (const auto& c : cases) {
    test::TempDir dir;
    // The link targets lie outside the server folder but inside the same temporary directory,
    // which keeps the test's files together.
    const fs::path server = dir.path() / "server", outside = dir.path() / "outside";
    // Everything a followed link would need is present. A followed jar link would yield a record,
    // and a followed configuration link port 9000, so either mistake shows in the result.
    put(outside / "plugins" / "LuckPerms.jar", "x");
    put(outside / "plugins" / "LuckPerms" / "config.yml", "web-editor-port: 9000\n");
    fs::create_directories(server);
    for (const auto& f : c.files) put(server / f, "x");
    for (const auto& [at, to] : c.links) {
      // The link's parent must exist first. For `plugins/LuckPerms/config.yml` this makes a real
      // `LuckPerms` folder, leaving the file as the only link on the path.
      fs::create_directories((server / at).parent_path());
      // The target comes first and the link's own place second, the reverse of the order in the
      // `links` pairs.
      fs::create_symlink(outside / to, server / at);
    }
    auto info = get_luckperms_info(server.string());
    if (!c.url) {
      EXPECT_FALSE(info.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(info.has_value()) << c.what;
    // Only the URL matters here: 8076 shows that the linked configuration was not read.
    EXPECT_EQ(info->web_editor_url, *c.url) << c.what;
  }
}

// A missing plugin is the JSON value `null` in a successful reply. The second call uses the same
// app and folder, so it also shows that the earlier answer is not remembered once a jar appears.
TEST(LuckPermsDetection, CommandRepliesNullOrTheRecord) {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 2}};
  const std::string folder = (dir.path() / "server").string();
  fs::create_directories(folder);
  EXPECT_EQ(test::call(app, command_registry(), "get_luckperms_info", {{"folder", folder}}).payload, "null");
  put(fs::path(folder) / "plugins" / "LuckPerms-Bukkit.jar", "x");
  // Pins the key names and their order as the caller receives them.
  EXPECT_EQ(test::call(app, command_registry(), "get_luckperms_info", {{"folder", folder}}).payload,
            R"({"installed":true,"web_editor_url":"http://localhost:8076","needs_command":false})");
}

}  // namespace
}  // namespace kw
