// World information and the web map, and the configuration search index.
#include <gtest/gtest.h>

#include <functional>

#include "config_search/config_search.h"
#include "lib/command.h"
#include "server_files/properties.h"
#include "server_files/world.h"
#include "support/call.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Fills a server folder with files and links, sends commands through the fixture's call() and
// compares the JSON they return, often as exact text, so that field order counts too. The fixture
// provides the server folder, the temporary folder around it and the call itself. Within a test
// the files pile up, so later expectations depend on earlier writes; the table of link cases
// empties the folder before each case instead. read_map_port and world_folder_names are also
// called directly, for results the commands do not show.
struct WorldFolder : test::ServerFolderTest {};

TEST_F(WorldFolder, WorldInfo) {
  test::write_file(server / "world/level.dat", std::string(100, 'x'));
  test::write_file(server / "world/region/r.0.0.mca", std::string(1000, 'r'));
  // The link points back at the world that contains it. The size stays 100 + 1000 = 1100 only if
  // the walk does not enter it.
  fs::create_directory_symlink(server / "world", server / "world/region/loop");
  EXPECT_EQ(
      call("get_world_info").payload,
      R"({"level_name":"world","seed":null,"world_size_bytes":1100,"dimensions":["world"],"mods_count":0,"plugins_count":0})");

  // An empty level-seed is reported as "", while the missing properties file above gave null.
  test::write_file(server / "server.properties", "level-name=survival\nlevel-seed=\n");
  test::write_file(server / "survival/a", "12");
  // The size is the sum over the level's own folders, 2 + 1 = 3 bytes. The 1100 bytes of the
  // earlier "world" folder no longer count.
  test::write_file(server / "survival_nether/b", "3");
  test::write_file(server / "mods/a.jar", "");
  test::write_file(server / "mods/b.jar", "");
  test::write_file(server / "mods/c.txt", "");
  // Only the lower-case .jar ending counts, so the four files give two mods.
  test::write_file(server / "mods/D.JAR", "");
  EXPECT_EQ(
      call("get_world_info").payload,
      R"({"level_name":"survival","seed":"","world_size_bytes":3,"dimensions":["survival","survival_nether"],"mods_count":2,"plugins_count":0})");
  // A level name that leads out of the server folder is not followed.
  test::write_file(server / "server.properties", "level-name=../srv\n");
  EXPECT_EQ(Value::parse(call("get_world_info").payload).at("dimensions"), Value::array());
}

TEST_F(WorldFolder, LiveMap) {
  EXPECT_EQ(call("get_live_map_info").payload, "null");
  // A plugin is recognised by its jar alone; until a configuration file names a port, the default
  // 8100 is reported.
  test::write_file(server / "plugins/BlueMap-3.0.jar", "");
  EXPECT_EQ(call("get_live_map_info").payload, R"({"plugin":"bluemap","url":"http://localhost:8100"})");
  // The commented-out port comes first and must not be taken.
  test::write_file(server / "plugins/BlueMap/webserver.conf", "# port: 1\nport: 8200\n");
  EXPECT_EQ(call("get_live_map_info").payload, R"({"plugin":"bluemap","url":"http://localhost:8200"})");
  // With both plugins present Dynmap is reported, although BlueMap is configured.
  test::write_file(server / "plugins/Dynmap-3.7.jar", "");
  EXPECT_EQ(call("get_live_map_info").payload, R"({"plugin":"dynmap","url":"http://localhost:8123"})");

  struct Case {
    std::string text;
    std::optional<uint16_t> port;
  };
  const Result<ServerRoot> root = ServerRoot::open(server);
  ASSERT_TRUE(root.ok()) << root.error();
  // Indentation, either separator, a leading plus and a carriage return are accepted. Text after
  // the number spoils the line, so "8200 # web" gives no port rather than 8200. 99999 does not fit
  // 16 bits, and the search goes on to the next line and finds 70. The key must match whole and be
  // followed by a separator.
  for (const auto& c : std::vector<Case>{{"  webserver-port: 8200\n", 8200},
                                         {"webserver-port = +81\r\n", 81},
                                         {"webserver-port: 8200 # web\n", std::nullopt},
                                         {"webserver-port: 99999\nwebserver-port: 70\n", 70},
                                         {"webserver-portx: 1\n", std::nullopt},
                                         {"webserver-port 8200\n", std::nullopt}}) {
    test::write_file(server / "cfg.txt", c.text);
    EXPECT_EQ(read_map_port(*root, "cfg.txt", "webserver-port"), c.port) << c.text;
  }
}

// A link planted in the server folder, at a content folder, a jar, a world folder or inside one, or a
// map plugin's configuration, leads to a sibling folder: nothing there is counted or read.
TEST_F(WorldFolder, LinksInTheFolderAreNotFollowed) {
  const fs::path outside = dir.path() / "outside";
  test::write_file(outside / "jars/a.jar", "");
  test::write_file(outside / "jars/b.jar", "");
  test::write_file(outside / "world/level.dat", std::string(500, 'x'));
  test::write_file(outside / "dynmap/configuration.txt", "webserver-port: 9999\n");
  auto link = [&](const fs::path& target, const std::string& at) {
    // The link's own folder, such as plugins, may not exist yet, as each case starts from an empty
    // server folder.
    fs::create_directories((server / at).parent_path());
    fs::create_symlink(target, server / at);
  };
  // The dimensions are passed as ready JSON text. Level name and seed are fixed because no case
  // writes a server.properties.
  auto info = [](int size, const char* dimensions, int mods, int plugins) {
    return R"({"level_name":"world","seed":null,"world_size_bytes":)" + std::to_string(size) + R"(,"dimensions":)" +
           dimensions + R"(,"mods_count":)" + std::to_string(mods) + R"(,"plugins_count":)" + std::to_string(plugins) +
           "}";
  };
  // 8123 is the default port. The linked configuration says 9999, so this answer shows that it was
  // not read.
  const std::string dynmap = R"({"plugin":"dynmap","url":"http://localhost:8123"})";
  struct Case {
    const char* what;
    std::function<void()> plant;
    const char* command;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"mods is a link", [&] { link(outside / "jars", "mods"); }, "get_world_info", info(0, "[]", 0, 0)},
      {"plugins is a link", [&] { link(outside / "jars", "plugins"); }, "get_world_info", info(0, "[]", 0, 0)},
      {"a jar is a link",
       [&] {
         // A real jar beside the linked one makes the expected count 1, so the case also shows
         // that counting goes on past a link.
         test::write_file(server / "mods/real.jar", "");
         link(outside / "jars/a.jar", "mods/linked.jar");
       },
       "get_world_info", info(0, "[]", 1, 0)},
      {"the world folder is a link", [&] { link(outside / "world", "world"); }, "get_world_info", info(0, "[]", 0, 0)},
      {"a nether folder is a link",
       [&] {
         test::write_file(server / "world/level.dat", std::string(100, 'w'));
         link(outside / "world", "world_nether");
       },
       "get_world_info", info(100, R"(["world"])", 0, 0)},
      {"a folder and a file in the world are links",
       [&] {
         // The world holds 100 bytes of its own; following either link would add the 500 bytes of
         // the outside level.dat.
         test::write_file(server / "world/level.dat", std::string(100, 'w'));
         link(outside / "world", "world/region");
         link(outside / "world/level.dat", "world/copy.dat");
       },
       "get_world_info", info(100, R"(["world"])", 0, 0)},
      {"a map plugin's jar is a link", [&] { link(outside / "jars/a.jar", "plugins/dynmap.jar"); }, "get_live_map_info",
       "null"},
      {"a map plugin's configuration is a link",
       [&] {
         test::write_file(server / "plugins/dynmap.jar", "");
         link(outside / "dynmap/configuration.txt", "plugins/dynmap/configuration.txt");
       },
       "get_live_map_info", dynmap},
      {"a map plugin's folder is a link",
       [&] {
         test::write_file(server / "plugins/dynmap.jar", "");
         link(outside / "dynmap", "plugins/dynmap");
       },
       "get_live_map_info", dynmap},
      {"the same configuration inside is read",
       [&] {
         test::write_file(server / "plugins/dynmap.jar", "");
         fs::create_directories(server / "plugins/dynmap");
         // The counterpart to the two cases above: the same file as a real copy gives 9999, so it
         // was the link that kept it from being read there.
         fs::copy_file(outside / "dynmap/configuration.txt", server / "plugins/dynmap/configuration.txt");
       },
       "get_live_map_info", R"({"plugin":"dynmap","url":"http://localhost:9999"})"},
  };
  for (const auto& c : cases) {
    // remove_all deletes links without following them, so the outside folder survives for the next
    // case. The case's files can be planted only after this.
    fs::remove_all(server);
    fs::create_directories(server);
    c.plant();
    EXPECT_EQ(call(c.command).payload, c.expected) << c.what;
  }
}

// A level name under folders of the server names world folders only when no folder on its way is a
// link, wherever the link leads (out of the server or back into it): such a name is refused in the
// path rule's words, and its world is no dimension.
TEST_F(WorldFolder, ALinkOnTheLevelNamesWayIsRefused) {
  test::write_file(server / "server.properties", "level-name=worlds/main\n");
  test::write_file(dir.path() / "outside/main/level.dat", "outside");
  test::write_file(server / "data/main/level.dat", "inside");
  // One target lies outside the server folder and one inside it, and both must be refused alike.
  for (const fs::path& target : {dir.path() / "outside", server / "data"}) {
    // Removes just the link, not its target; on the first pass there is nothing to remove, which
    // is not an error.
    fs::remove(server / "worlds");
    fs::create_directory_symlink(target, server / "worlds");
    std::string problem;
    EXPECT_EQ(world_folder_names(folder, &problem), std::vector<std::string>{}) << target;
    // The message names the part of the path that is the link, not the whole level name.
    EXPECT_EQ(problem, "Refusing unsafe path: worlds") << target;
    EXPECT_EQ(Value::parse(call("get_world_info").payload).at("dimensions"), Value::array()) << target;
  }
  // The same folders as folders of the server.
  fs::remove(server / "worlds");
  // The rename puts a real folder where the link was, so the same level name is now accepted.
  fs::rename(server / "data", server / "worlds");
  std::string problem;
  // All three possible names are returned although only worlds/main exists; get_world_info then
  // lists just the existing one.
  EXPECT_EQ(world_folder_names(folder, &problem),
            (std::vector<std::string>{"worlds/main", "worlds/main_nether", "worlds/main_the_end"}));
  EXPECT_EQ(problem, "");
  EXPECT_EQ(Value::parse(call("get_world_info").payload).at("dimensions"), Value::parse(R"(["worlds/main"])"));
}

TEST_F(WorldFolder, ConfigSearchIndex) {
  EXPECT_EQ(call("build_config_index").payload, "[]");
  test::write_file(server / "plugins/A/config.yml",
                   "settings:\n  chat:\n    format: hello\n  motd: hi\n# c\nname: \"Q\"\n'quoted': v\nopts: a=b\n"
                   "list:\n  - item: x\nafter: 1\n");
  test::write_file(server / "plugins/B/config.yml", "k: v\n");
  // The ending is matched by case, so .YML is passed over, as is .json.
  test::write_file(server / "plugins/B/config.YML", "ignored: 1\n");
  test::write_file(server / "plugins/B/settings.json", "{\"ignored\": 1}");
  // Quotes around a value are removed here, while the YAML value "Q" keeps its own. The note after
  // the 1 stays part of the value, and a [[list]] section shows as "[list]" in the key.
  test::write_file(server / "config/mod.toml", "[server]\nport = \"25565\"\na = 1 # note\n[[list]]\nb = ''\n");
  // Here each line that is neither blank nor a comment becomes an entry, trimmed but with its
  // original line number.
  test::write_file(server / "config/x.conf", "one\n\n# comment\n  two  \nthree\n");
  auto a = call("build_config_index");
  ASSERT_TRUE(a.ok) << a.payload;
  std::vector<std::string> got;
  for (const auto& e : Value::parse(a.payload))
    got.push_back(e.at("file").get<std::string>() + " " + e.at("key").get<std::string>() + "=" +
                  e.at("value").get<std::string>() + " @" + std::to_string(e.at("line").get<int>()));
  // The order in which folders are walked is not fixed, so both lists are sorted before they are
  // compared.
  std::sort(got.begin(), got.end());
  std::vector<std::string> expected = {"config.yml settings.chat.format=hello @3",
                                       "config.yml settings.motd=hi @4",
                                       "config.yml name=\"Q\" @6",
                                       "config.yml quoted=v @7",
                                       "config.yml opts: a=b @8",
                                       "config.yml after=1 @11",
                                       "config.yml k=v @1",
                                       "mod.toml server.port=25565 @2",
                                       "mod.toml server.a=1 # note @3",
                                       "mod.toml [list].b= @5",
                                       "x.conf (plain text match)=one @1",
                                       "x.conf (plain text match)=two @4",
                                       "x.conf (plain text match)=three @5"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace kw
