// The game server's player-list entries, admin permissions and server.properties pairs: their
// written forms, the lenient reading of whitelist.json, ops.json and banned-players.json, and the
// strict reading of the `permissions` and `entries` arguments.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "records/player_lists.h"
#include "support/read_record.h"

namespace kw {
namespace {

using test::read_as_value;

// Fixes key names and their order for each record. Some keys are in camel case, as
// bypassesPlayerLimit, and others in snake case, as can_console, so the spelling cannot be derived
// from one rule.
TEST(RecordsPlayerLists, WrittenForms) {
  EXPECT_EQ(json::to_compact(PlayerListEntry{"u-1", "Alex"}), R"({"uuid":"u-1","name":"Alex"})");
  EXPECT_EQ(json::to_compact(OpEntry{"u-1", "Alex", 255, true}),
            R"({"uuid":"u-1","name":"Alex","level":255,"bypassesPlayerLimit":true})");
  // Empty texts are written as "" and not as null or left out, so every key is present in the
  // output.
  EXPECT_EQ(json::to_compact(BannedPlayerEntry{"u-2", "Sam", "", "", "", "grief"}),
            R"({"uuid":"u-2","name":"Sam","created":"","source":"","expires":"","reason":"grief"})");
  EXPECT_EQ(json::to_compact(AdminPermissions{true, false, true, false, true}),
            R"({"can_console":true,"can_restart":false,"can_backups":true,"can_files":false,"can_whitelist":true})");
  // The input holds a real tab, while the expected raw string holds a backslash and a "t", so this
  // checks that control characters and quotes are escaped.
  EXPECT_EQ(json::to_compact(std::vector<PropertyEntry>{{"motd", "A \"quoted\"\tserver"}, {"pvp", "true"}}),
            R"([{"key":"motd","value":"A \"quoted\"\tserver"},{"key":"pvp","value":"true"}])");
  EXPECT_EQ(json::to_compact(std::vector<OpEntry>{}), "[]");

  // Placed in a request body built as a JSON value, the permissions stand in byte order of their keys.
  EXPECT_EQ(json::write_compact(json::to_value(AdminPermissions{true, false, false, false, false})),
            R"({"can_backups":false,"can_console":true,"can_files":false,"can_restart":false,"can_whitelist":false})");
}

// One row for the whitelist reader. The input is a std::string because it stands for a whole file,
// and a short description is kept beside it because inputs such as the empty one would say little
// in a failure message.
struct FileCase {
  const char* what;
  std::string text;
  std::string expected;  // the entries read, written compact
};

// There are two levels of leniency. An entry that does not read is dropped and its neighbours
// stay; a text that is not a JSON array as a whole gives an empty list. The cut-off input shows
// the boundary: its first entry is complete, yet nothing is returned, since the text must parse to
// its end first. The byte 0xff cannot occur in UTF-8, so that input fails as a whole too and not
// just in its name.
TEST(RecordsPlayerLists, WhitelistFileKeepsOnlyTheEntriesThatRead) {
  const FileCase cases[] = {
      {"bad elements left out", R"([{"uuid":"a","name":"Alex"},{"name":"NoUuid"},42])",
       R"([{"uuid":"a","name":"Alex"}])"},
      {"array form, extra keys, key order", R"([["b","Bo"],{"name":"C","uuid":"c","created":"x","more":{"a":[1]}}])",
       R"([{"uuid":"b","name":"Bo"},{"uuid":"c","name":"C"}])"},
      {"a key twice keeps the later value", R"([{"uuid":"old","uuid":"new","name":"D"}])",
       R"([{"uuid":"new","name":"D"}])"},
      {"equal entries both kept", R"([{"uuid":"e","name":"E"},{"uuid":"e","name":"E"}])",
       R"([{"uuid":"e","name":"E"},{"uuid":"e","name":"E"}])"},
      {"empty array", " [ \n ] ", "[]"},
      {"empty file (also a missing one)", "", "[]"},
      {"top level object", R"({"uuid":"a","name":"b"})", "[]"},
      {"top level null", "null", "[]"},
      {"not JSON", R"([{"uuid":"a","name":"b"},)", "[]"},
      {"trailing characters", R"([{"uuid":"a","name":"b"}] x)", "[]"},
      {"not UTF-8", "[{\"uuid\":\"a\",\"name\":\"\xff\"}]", "[]"},
  };
  // The reader returns the list itself and no error, so callers cannot tell a damaged file from an
  // empty one.
  for (const auto& c : cases) EXPECT_EQ(json::to_compact(whitelist_entries_from_text(c.text)), c.expected) << c.what;
}

// Shows how one wrong field costs the whole entry, with no default filled in for operators.
TEST(RecordsPlayerLists, OpsFileRequiresEveryKeyAndTheirTypes) {
  // Entries a, h and i survive. For level, 0 and 255 are accepted, while 300 and -1 are out of
  // range and 4.0 is a float, not an integer. Entry g spells its last key in lower case, which
  // counts as an unknown key, so the required one is missing. Entry h has an unknown key besides
  // the four required ones and is kept. The array j stops one element short.
  const std::string text = R"([
    {"uuid": "a", "name": "A", "level": 4, "bypassesPlayerLimit": false},
    {"uuid": "b", "name": "B", "level": 300, "bypassesPlayerLimit": false},
    {"uuid": "c", "name": "C", "level": -1, "bypassesPlayerLimit": false},
    {"uuid": "d", "name": "D", "level": 4.0, "bypassesPlayerLimit": false},
    {"uuid": "e", "name": "E", "level": 4, "bypassesPlayerLimit": "true"},
    {"uuid": "f", "name": "F", "level": 4},
    {"uuid": "g", "name": "G", "level": 4, "bypassesplayerlimit": true},
    {"uuid": "h", "name": "H", "level": 255, "bypassesPlayerLimit": true, "addedInANewerVersion": [1, 2]},
    ["i", "I", 0, false],
    ["j", "J", 0]
  ])";
  EXPECT_EQ(json::to_compact(op_entries_from_text(text)),
            R"([{"uuid":"a","name":"A","level":4,"bypassesPlayerLimit":false},)"
            R"({"uuid":"h","name":"H","level":255,"bypassesPlayerLimit":true},)"
            R"({"uuid":"i","name":"I","level":0,"bypassesPlayerLimit":false}])");
  // The top level must be the array itself; a list held under a key is not searched for.
  EXPECT_TRUE(op_entries_from_text(R"({"ops": []})").empty());
}

TEST(RecordsPlayerLists, BannedPlayersFileReadsAbsentOrNullTextsAsEmpty) {
  // The uuid and name are required; the four texts after them become "" when absent or null. That
  // default does not cover a wrong type, so c is dropped for its 7. In array form d may stop after
  // two elements and g after four, the null there giving "", but e lacks a name and f has seven
  // elements where six fit.
  const std::string text = R"([
    {"uuid": "a", "name": "A"},
    {"uuid": "b", "name": "B", "created": "2024-01-01 10:00:00 +0000", "source": "Server", "expires": null,
     "reason": "Banned by an operator."},
    {"uuid": "c", "name": "C", "reason": 7},
    ["d", "D"],
    ["e"],
    ["f", "F", "c", "s", "e", "r", "one too many"],
    ["g", "G", "c", null],
    {"uuid": "h", "name": null}
  ])";
  // The survivors a, b, d and g keep their order from the file.
  EXPECT_EQ(json::to_compact(banned_player_entries_from_text(text)),
            R"([{"uuid":"a","name":"A","created":"","source":"","expires":"","reason":""},)"
            R"({"uuid":"b","name":"B","created":"2024-01-01 10:00:00 +0000","source":"Server","expires":"",)"
            R"("reason":"Banned by an operator."},)"
            R"({"uuid":"d","name":"D","created":"","source":"","expires":"","reason":""},)"
            R"({"uuid":"g","name":"G","created":"c","source":"","expires":"","reason":""}])");
}

// The expected text is the compact form or an "error: " message. The unnamed namespace keeps this
// type local to its source file, so a type of the same name elsewhere does not clash with it.
struct ReadCase {
  std::string (*read)(std::string_view);
  const char* input;
  const char* expected;
};

// Unlike the file readers above, these readers refuse the whole argument at its first fault and
// say why, so a half-read set of permissions or properties is not returned.
TEST(RecordsPlayerLists, PermissionsAndPropertyArguments) {
  const auto perms = &read_as_value<AdminPermissions>;
  const auto entries = &read_as_value<std::vector<PropertyEntry>>;
  // The five permissions have no defaults, so a missing one is an error and not a silent false.
  // ["yes"] is too short as well, but its first element is read before the length matters, so the
  // type is reported. With can_files 1 and can_console "yes", the message names "yes", because
  // "can_console" sorts first in a value. Property values must be strings: 20 is not turned into
  // "20".
  const ReadCase cases[] = {
      {perms, R"({"can_console":true,"can_whitelist":true})", "error: missing field `can_restart`"},
      {perms, "{}", "error: missing field `can_console`"},
      {perms, "[true,false,false,false,true]",
       R"({"can_console":true,"can_restart":false,"can_backups":false,"can_files":false,"can_whitelist":true})"},
      {perms, "[true,false]", "error: invalid length 2, expected struct AdminPermissions with 5 elements"},
      {perms, "[true,false,false,false,true,true]", "error: invalid length 6, expected fewer elements in array"},
      {perms, R"(["yes"])", R"(error: invalid type: string "yes", expected a boolean)"},
      {perms, R"({"can_files":1,"can_console":"yes"})", R"(error: invalid type: string "yes", expected a boolean)"},
      {perms, "null", "error: invalid type: null, expected struct AdminPermissions"},
      {perms, R"("all")", R"(error: invalid type: string "all", expected struct AdminPermissions)"},
      {entries, R"([{"key":"pvp","value":"true"},["motd","hi"]])",
       R"([{"key":"pvp","value":"true"},{"key":"motd","value":"hi"}])"},
      {entries, "[]", "[]"},
      {entries, R"([{"key":"pvp","value":"true"},{"key":"motd"}])", "error: missing field `value`"},
      {entries, R"([{"key":"max-players","value":20}])", "error: invalid type: integer `20`, expected a string"},
      {entries, R"([["pvp"]])", "error: invalid length 1, expected struct PropertyEntry with 2 elements"},
      {entries, R"(["pvp=true"])", R"(error: invalid type: string "pvp=true", expected struct PropertyEntry)"},
      {entries, R"({"key":"pvp","value":"true"})", "error: invalid type: map, expected a sequence"},
      {entries, "null", "error: invalid type: null, expected a sequence"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace kw
