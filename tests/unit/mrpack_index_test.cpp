// The modpack index reader: the parts the modpack install relies on survive (paths, downloads, the
// server side, the listed digests and sizes), everything else is skipped, and any bad entry fails the whole index.
#include "server_templates/mrpack_index.h"

#include <gtest/gtest.h>

#include <string>

namespace kw {
namespace {

// Success and failure both come back as text, so one comparison covers either. The prefix keeps an
// error from passing for an index.
std::string read(const std::string& text) {
  auto r = read_mrpack_index(text);
  return r.ok() ? json::to_compact(*r) : "error: " + r.error();
}

TEST(MrpackIndex, ReadsWhatTheInstallUses) {
  // A realistic index: format keys, the pack's own details and the client side are dropped.
  const std::string index = R"({
    "formatVersion": 1, "game": "minecraft", "versionId": "1.2", "name": "Pack", "summary": "s",
    "files": [
      {"path": "mods/a.jar", "hashes": {"sha1": "x", "sha512": "y"}, "fileSize": 10,
       "env": {"client": "required", "server": "required"},
       "downloads": ["https://cdn.example/a.jar", "https://mirror.example/a.jar"]},
      {"path": "mods/client-only.jar", "env": {"server": "unsupported"}, "downloads": ["https://cdn.example/c.jar"]},
      {"path": "config/b.toml", "downloads": [], "env": null},
      {"path": "mods/d.jar", "downloads": ["u"], "env": {"client": "optional"}}
    ],
    "dependencies": {"minecraft": "1.20.1", "fabric-loader": "0.15.0", "minecraft": "1.20.2"}
  })";
  // Fields come out in a fixed order whatever the input's: the first file lists hashes before
  // downloads and is written the other way round. A repeated dependency key is allowed and the
  // last one wins, so minecraft is 1.20.2. A missing hashes or fileSize becomes null. An env of
  // null stays null, while an env without a server side becomes an object whose server is null.
  EXPECT_EQ(
      read(index),
      R"({"dependencies":{"fabric-loader":"0.15.0","minecraft":"1.20.2"},"files":[)"
      R"({"path":"mods/a.jar","downloads":["https://cdn.example/a.jar","https://mirror.example/a.jar"],"env":{"server":"required"},)"
      R"("hashes":{"sha1":"x","sha512":"y"},"fileSize":10},)"
      R"({"path":"mods/client-only.jar","downloads":["https://cdn.example/c.jar"],"env":{"server":"unsupported"},)"
      R"("hashes":null,"fileSize":null},)"
      R"({"path":"config/b.toml","downloads":[],"env":null,"hashes":null,"fileSize":null},)"
      R"({"path":"mods/d.jar","downloads":["u"],"env":{"server":null},"hashes":null,"fileSize":null}]})");
}

TEST(MrpackIndex, AnyBadPartFailsTheWholeIndex) {
  // The position is where reading stopped. A missing field is known only at the closing brace,
  // column 12 of the first text, while a list in place of a map is refused at its opening bracket,
  // column 17. A repeated "path" fails at the end of the second key, column 46, before its value
  // is read, unlike a repeated dependency.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"files":[]})", "missing field `dependencies` at line 1 column 12"},
      {R"({"dependencies":{}})", "missing field `files` at line 1 column 19"},
      {R"({"dependencies":{"minecraft":1.20},"files":[]})",
       "invalid type: floating point `1.2`, expected a string at line 1 column 33"},
      {R"({"dependencies":[],"files":[]})", "invalid type: sequence, expected a map at line 1 column 17"},
      {R"({"dependencies":{},"files":[{"path":"a"}]})", "missing field `downloads` at line 1 column 40"},
      {R"({"dependencies":{},"files":[{"path":"a","downloads":[1]}]})",
       "invalid type: integer `1`, expected a string at line 1 column 54"},
      {R"({"dependencies":{},"files":[{"path":"a","downloads":[],"env":{"server":false}}]})",
       "invalid type: boolean `false`, expected a string at line 1 column 76"},
      {R"({"dependencies":{},"files":[{"path":"a","path":"b","downloads":[]}]})",
       "duplicate field `path` at line 1 column 46"},
      {R"({"dependencies":{},"files":[["a"]]})",
       "invalid length 1, expected struct MrpackFile with 5 elements at line 1 column 33"},
      {R"({"dependencies":{},"files":[]} x)", "trailing characters at line 1 column 32"},
  };
  for (const auto& c : cases) EXPECT_EQ(read(c.text), "error: " + c.error) << c.text;
}

// A record may also be a list of its values in field order. The file here has three of its five,
// and the absent hashes and fileSize become null. The env list must hold its one element, even if
// that is null: an empty list is an error, though an env object may leave the server out.
TEST(MrpackIndex, ArrayFormsRead) {
  EXPECT_EQ(
      read(R"([{"minecraft":"1.21"},[["mods/x.jar",["u"],[null]]]])"),
      R"({"dependencies":{"minecraft":"1.21"},"files":[{"path":"mods/x.jar","downloads":["u"],"env":{"server":null},"hashes":null,"fileSize":null}]})");
  EXPECT_EQ(read(R"({"dependencies":{},"files":[["p",[],[]]]})"),
            "error: invalid length 0, expected struct MrpackEnv with 1 element at line 1 column 38");
}

// The same record through the parsed-value reader and writer (as a command argument would travel).
TEST(MrpackIndex, ParsedValueFormAgrees) {
  const std::string text = R"({"dependencies":{"neoforge":"21.1.9","minecraft":"1.21.1"},"files":[]})";
  auto v = json::parse(text);
  ASSERT_TRUE(v.ok());
  auto r = json::from_value<MrpackIndex>(*v);
  ASSERT_TRUE(r.ok()) << r.error();
  // Both ways of reading must give the same record, and writing it back must give the value it
  // came from, or an index would change on its way through a command.
  EXPECT_EQ(*r, *read_mrpack_index(text));
  EXPECT_EQ(json::to_value(*r), *v);
  // The message carries no line or column, unlike those of the text reader, because a parsed value
  // no longer knows where it stood in the text.
  EXPECT_EQ(json::from_value<MrpackIndex>(*json::parse(R"({"dependencies":{"a":null},"files":[]})")).error(),
            "invalid type: null, expected a string");
}

}  // namespace
}  // namespace kw
