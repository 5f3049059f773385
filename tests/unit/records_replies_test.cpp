// The command reply records in their compact written form, and the configuration history index:
// an indented list of `ConfigRevision` read back by the list rule.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "records/replies.h"
#include "records/settings_replies.h"

namespace kw {
namespace {

// The record is already written when the row is built, so the table holds plain strings and can
// cover records of unrelated types without a function for each.
struct WriteCase {
  std::string written;
  const char* expected;
};

// Just the writing direction is checked here, with the limits and empty states of each record.
TEST(RecordsReplies, CompactForms) {
  // JSON has no form for NaN or infinity, so both must come out as null; otherwise the reply could
  // not be parsed.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The float 12.3f must be written with its own shortest digits; widened to double first, it
  // would show as 12.300000190734863. Large unsigned numbers keep every digit, up to
  // 18446744073709551615. An empty optional is written as null, and a filled one as the bare
  // record with no wrapper. Text outside ASCII, such as "é", stays as it is, while tabs and quotes
  // are escaped. InstallScan is given five values, so eula_accepted falls back to its default,
  // false. In BackupContents the total 4201 is 5 + 4196.
  const WriteCase cases[] = {
      {json::to_compact(ServerInfo{"paper", std::nullopt}), R"({"platform":"paper","version":null})"},
      {json::to_compact(RconStatus{true, 65535}), R"({"configured":true,"port":65535})"},
      {json::to_compact(ServerStats{12.3f, 2048}), R"({"cpu_percent":12.3,"memory_mb":2048})"},
      {json::to_compact(ServerStats{nan, 18446744073709551615u}),
       R"({"cpu_percent":null,"memory_mb":18446744073709551615})"},
      {json::to_compact(ServerStats{-inf, 0}), R"({"cpu_percent":null,"memory_mb":0})"},
      {json::to_compact(ServerPing{false, 0, 0}), R"({"online":false,"players":0,"max_players":0})"},
      {json::to_compact(LogChunk{{}, 0}), R"({"lines":[],"next_offset":0})"},
      {json::to_compact(LogChunk{{"[12:00:00] Done", "tab\there \"q\" é"}, 4096}),
       R"({"lines":["[12:00:00] Done","tab\there \"q\" é"],"next_offset":4096})"},
      {json::to_compact(std::optional<LuckPermsInfo>()), "null"},
      {json::to_compact(std::optional<LuckPermsInfo>(LuckPermsInfo{true, "http://localhost:8080/editor", false})),
       R"({"installed":true,"web_editor_url":"http://localhost:8080/editor","needs_command":false})"},
      {json::to_compact(std::vector<DiagnosticFinding>{
           {"logs/latest.log", "KETL-001", "Port in use.", "25565", {"a", "25565", "b"}, true}}),
       R"([{"file":"logs/latest.log","code":"KETL-001","explanation":"Port in use.","line":"25565",)"
       R"("context":["a","25565","b"],"is_solution":true}])"},
      {json::to_compact(std::vector<DiagnosticFinding>{}), "[]"},
      {json::to_compact(FileEntry{"server.properties", 1234}), R"({"name":"server.properties","size_bytes":1234})"},
      {json::to_compact(PluginConfigFile{"Essentials/config.yml", 9}),
       R"({"relative_path":"Essentials/config.yml","size_bytes":9})"},
      {json::to_compact(std::vector<RemoteFileEntry>{{"plugins", true, 4096}, {"server.properties", false, 1234}}),
       R"([{"name":"plugins","is_dir":true,"size_bytes":4096},{"name":"server.properties","is_dir":false,"size_bytes":1234}])"},
      {json::to_compact(ConfigIndexEntry{"server.properties", "max-players", "20", 7}),
       R"({"file":"server.properties","key":"max-players","value":"20","line":7})"},
      {json::to_compact(WorldInfo{"world", std::nullopt, 0, {}, 0, 0}),
       R"({"level_name":"world","seed":null,"world_size_bytes":0,"dimensions":[],"mods_count":0,"plugins_count":0})"},
      {json::to_compact(WorldInfo{"world", "-42", 300, {"world", "world_nether"}, 2, 3}),
       R"({"level_name":"world","seed":"-42","world_size_bytes":300,"dimensions":["world","world_nether"],)"
       R"("mods_count":2,"plugins_count":3})"},
      {json::to_compact(std::optional<LiveMapInfo>()), "null"},
      {json::to_compact(LiveMapInfo{"dynmap", "http://localhost:8123"}),
       R"({"plugin":"dynmap","url":"http://localhost:8123"})"},
      {json::to_compact(BackupEntry{"backup-1.zip", 10, 1700000000}),
       R"({"filename":"backup-1.zip","size_bytes":10,"created_unix":1700000000})"},
      {json::to_compact(BackupContents{{{"World", 5, 1}, {"world", 4196, 2}}, 4201}),
       R"({"dimensions":[{"name":"World","uncompressed_size_bytes":5,"file_count":1},)"
       R"({"name":"world","uncompressed_size_bytes":4196,"file_count":2}],"total_size_bytes":4201})"},
      {json::to_compact(BackupContents{}), R"({"dimensions":[],"total_size_bytes":0})"},
      {json::to_compact(BackupResult{"b.zip", std::nullopt, "Cloud upload failed: 403", std::nullopt}),
       R"({"filename":"b.zip","secondary_copy_warning":null,"cloud_upload_warning":"Cloud upload failed: 403","left_out_warning":null})"},
      {json::to_compact(InstallScan{"unknown", std::nullopt, std::nullopt, false, "low"}),
       R"({"platform":"unknown","mc_version":null,"jar_path":null,"has_world":false,"confidence":"low","eula_accepted":false})"},
      {json::to_compact(UpnpGateway{"http://192.168.1.1:5000/ctl/IPConn",
                                    "urn:schemas-upnp-org:service:WANIPConnection:1", "192.168.1.20"}),
       R"({"control_url":"http://192.168.1.1:5000/ctl/IPConn",)"
       R"("service_type":"urn:schemas-upnp-org:service:WANIPConnection:1","local_ip":"192.168.1.20"})"},
      {json::to_compact(PluginUpdateInfo{"Mystery.jar", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false,
                                         "none", std::nullopt}),
       R"({"filename":"Mystery.jar","project_id":null,"project_name":null,"installed_version":null,)"
       R"("latest_version":null,"update_available":false,"match_confidence":"none","error":null})"},
      {json::to_compact(std::optional<RelayStatus>()), "null"},
      {json::to_compact(RelayStatus{true, "Synced", 1700000000}),
       R"({"ok":true,"message":"Synced","at_unix":1700000000})"},
  };
  // No extra text is printed on a mismatch, since the two strings already show which record it
  // was.
  for (const auto& c : cases) EXPECT_EQ(c.written, c.expected);
}

TEST(RecordsReplies, HistoryIndexIsAnIndentedListReadBack) {
  // The two revisions differ in every field, so a swap of entries or of fields would show.
  const std::vector<ConfigRevision> revisions = {{"1700000000123-0", "server.properties", 1700000000, "snap-1.txt"},
                                                 {"1700000005000-1", "bukkit.yml", 1700000005, "snap-2.txt"}};
  // The text is kept because it is used twice: first compared with the exact layout, then given to
  // the reader below.
  const std::string text = json::to_indented(revisions);
  EXPECT_EQ(text, R"([
  {
    "id": "1700000000123-0",
    "file_path": "server.properties",
    "saved_unix": 1700000000,
    "snapshot_file": "snap-1.txt"
  },
  {
    "id": "1700000005000-1",
    "file_path": "bukkit.yml",
    "saved_unix": 1700000005,
    "snapshot_file": "snap-2.txt"
  }
])");
  // An empty list has no line break between its brackets, even in indented form.
  EXPECT_EQ(json::to_indented(std::vector<ConfigRevision>{}), "[]");
  // The indented text is read by the same typed reader as compact text. The comparison covers each
  // field and the order of the revisions.
  auto back = json::from_text<std::vector<ConfigRevision>>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, revisions);
}

// Reading here goes straight from text, so each message carries a position, and the expected
// columns depend on the exact length of the sample revision.
TEST(RecordsReplies, ListRuleOverTheHistoryIndex) {
  // This text is 61 characters long. After an opening bracket it therefore ends in column 62, a
  // comma follows in column 63, and the next element starts in column 64. Changing a character
  // count here shifts most of the columns expected below.
  const std::string rev = R"({"id":"a","file_path":"f","saved_unix":1,"snapshot_file":"s"})";
  struct Case {
    std::string text;
    std::string expected;  // the number of elements read, or the message
  };
  // With a trailing comma the fault is the "]" in column 64, and with a missing comma it is the
  // "{" there. Input that ends too soon is reported at its last character: 62 after the revision,
  // 63 after the comma. A missing field is noticed at the closing brace of its object, 63 + 41 =
  // 104. A string of the wrong type is reported at its closing quote, 63 + 42 = 105, while a map
  // in place of the list is reported at its opening brace, column 1.
  const Case cases[] = {
      {"[]", "0"},
      {" [ \n\t ] ", "0"},
      {"[" + rev + "," + rev + "]", "2"},
      {"null", "invalid type: null, expected a sequence at line 1 column 4"},
      {rev, "invalid type: map, expected a sequence at line 1 column 1"},
      {"[" + rev + ",]", "trailing comma at line 1 column 64"},
      {"[" + rev + " " + rev + "]", "expected `,` or `]` at line 1 column 64"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[" + rev, "EOF while parsing a list at line 1 column 62"},
      {"[" + rev + ",", "EOF while parsing a value at line 1 column 63"},
      {"[" + rev + R"(,{"id":"b","file_path":"f","saved_unix":1})",
       "missing field `snapshot_file` at line 1 column 104"},
      {"[" + rev + R"(,{"id":"b","file_path":"f","saved_unix":"1","snapshot_file":"s"})",
       R"(invalid type: string "1", expected u64 at line 1 column 105)"},
  };
  for (const auto& c : cases) {
    auto r = json::from_text<std::vector<ConfigRevision>>(c.text);
    // Folds both outcomes into one string. The size is asked for just when the result is ok,
    // because a failed result has no list; a broken second element therefore gives a message and
    // not a count of 1.
    EXPECT_EQ(r.ok() ? std::to_string(r->size()) : r.error(), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kw
