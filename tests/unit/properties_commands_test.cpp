// server.properties as the page edits it through the commands: every save keeps a revision, and a
// line break never reaches the file.
#include <gtest/gtest.h>

#include "app/command_registry.h"
#include "config_history/config_history.h"
#include "lib/command.h"
#include "server_files/properties.h"
#include "support/call.h"
#include "support/files.h"
#include "support/server_folder.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

struct PropertiesFolder : test::ServerFolderTest {};

TEST_F(PropertiesFolder, ThroughTheCommands) {
  EXPECT_EQ(call("get_server_properties").payload, "[]");
  test::write_file(server / "server.properties", "#c\nmotd=My Server \nnokey\n");
  EXPECT_EQ(call("get_server_properties").payload, R"([{"key":"motd","value":"My Server"}])");
  // Objects and two-text arrays are both entries; a save records the text it replaces.
  ASSERT_EQ(call("set_server_properties", {{"entries", Value::array({Value{{"key", "motd"}, {"value", "new"}},
                                                                     Value::array({"difficulty", "hard"})})}})
                .payload,
            "null");
  EXPECT_EQ(test::read_file(server / "server.properties"), "#c\nmotd=new\nnokey\ndifficulty=hard\n");
  const auto revs = list_config_revisions(folder, "server.properties");
  ASSERT_EQ(revs.size(), 1u);
  EXPECT_EQ(test::read_file(server / ".kettleway-history" / revs[0].snapshot_file), "#c\nmotd=My Server \nnokey\n");
  EXPECT_FALSE(call("set_server_properties", {{"entries", {{{"key", "motd"}}}}}).ok);

  // A line break would add a property of its own (enable-rcon, say): refused, nothing written.
  for (const char* value : {"x\nenable-rcon=true", "x\renable-rcon=true"}) {
    auto a = call("set_server_properties", {{"entries", {{{"key", "motd"}, {"value", value}}}}});
    EXPECT_EQ(a.payload, "Line breaks aren't allowed in server.properties: motd");
    EXPECT_FALSE(write_server_properties(folder, {{"motd", value}}).ok());
  }
  EXPECT_FALSE(write_server_properties(folder, {{"a\nenable-rcon", "true"}}).ok());
  EXPECT_EQ(test::read_file(server / "server.properties"), "#c\nmotd=new\nnokey\ndifficulty=hard\n");
  EXPECT_EQ(list_config_revisions(folder, "server.properties").size(), 1u);
}

}  // namespace
}  // namespace kw
