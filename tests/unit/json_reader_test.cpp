// Reading records and values from JSON text and from parsed values: the field rules, both record
// forms, the exact messages and where the two readers differ.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "records/json.h"
#include "support/outcomes.h"

namespace {

namespace json = kw::json;
namespace test = kw::test;

// The second macro argument, not the C++ name, is what type_name reports for the enum, and the
// quoted names are the exact spellings accepted in JSON. With two values the messages list them as
// "`minecraft` or `rust`".
enum class Game { Minecraft, Rust };
KW_ENUM(Game, "GameType", (Minecraft, "minecraft"), (Rust, "rust"));

// Three values are needed to reach the other wording of the list, "expected one of `a`, `b`, `c`",
// which a two-valued enum cannot produce.
enum class Kind3 { A, B, C };
KW_ENUM(Kind3, "Kind3", (A, "a"), (B, "b"), (C, "c"));

struct Player {
  std::string uuid;
  std::string name;
  bool operator==(const Player&) const = default;
};
KW_RECORD(Player, "PlayerListEntry", KW_REQUIRED(uuid), KW_REQUIRED(name));

struct Op {
  std::string uuid;
  std::string name;
  std::uint8_t level = 0;
  bool bypasses_player_limit = false;
  bool operator==(const Op&) const = default;
};
// KW_KEY replaces the JSON key of one field. The key is then also the name used in the
// missing-field message, and the C++ member name becomes an unknown key.
KW_RECORD(Op, "OpEntry", KW_REQUIRED(uuid), KW_REQUIRED(name), KW_REQUIRED(level),
          KW_KEY("bypassesPlayerLimit", KW_REQUIRED(bypasses_player_limit)));

struct Banned {
  std::string uuid, name, created, source, expires, reason;
  bool operator==(const Banned&) const = default;
};
// KW_DEFAULT_ON_NULL takes its default both when the key is absent and when its value is null.
// KW_DEFAULT covers only the absent case, as the null rows for Rules and Config show.
KW_RECORD(Banned, "BannedPlayerEntry", KW_REQUIRED(uuid), KW_REQUIRED(name), KW_DEFAULT_ON_NULL(created, ""),
          KW_DEFAULT_ON_NULL(source, ""), KW_DEFAULT_ON_NULL(expires, ""), KW_DEFAULT_ON_NULL(reason, ""));

struct Perms {
  bool can_console = false, can_restart = false, can_backups = false, can_files = false, can_whitelist = false;
  bool operator==(const Perms&) const = default;
};
KW_RECORD(Perms, "AdminPermissions", KW_REQUIRED(can_console), KW_REQUIRED(can_restart), KW_REQUIRED(can_backups),
          KW_REQUIRED(can_files), KW_REQUIRED(can_whitelist));

struct Zone {
  std::string id;
  bool operator==(const Zone&) const = default;
};
KW_RECORD(Zone, "CfZone", KW_REQUIRED(id));

// One field of each rule word.
struct Rules {
  std::string req;
  // The initializer 0 differs from the default 7 in the record rule, so a result of 7 proves that
  // the rule supplied the value and not the member initializer.
  std::uint32_t def = 0;
  // KW_OPTIONAL and KW_OPTIONAL_DEFAULT_NONE behave alike in the object form, where an absent key
  // and null both give an empty optional. They part in the array form: a missing element for this
  // field is an error, while one for the next field is accepted.
  std::optional<std::uint32_t> opt;
  std::optional<std::uint32_t> none;
  bool operator==(const Rules&) const = default;
};
KW_RECORD(Rules, "Rules", KW_REQUIRED(req), KW_DEFAULT(def, 7), KW_OPTIONAL(opt), KW_OPTIONAL_DEFAULT_NONE(none));

struct Ban {
  std::string player;
  std::uint64_t unban_at_unix = 0;
  bool operator==(const Ban&) const = default;
};
KW_RECORD(Ban, "TempBan", KW_REQUIRED(player), KW_REQUIRED(unban_at_unix));

// Every field has a default, as in the per-server configuration.
struct Config {
  // The initializers here and the defaults in the record rule must stay equal, because the tests
  // expect both an empty object and an empty array to read as Config{}.
  std::uint64_t ram_mb = 2048;
  std::optional<std::uint16_t> upnp_port;
  std::string jvm_flag_preset = "default";
  std::vector<Ban> temp_bans;
  std::vector<std::string> seen_players;
  Game game_type = Game::Minecraft;
  std::optional<float> tps;
  bool operator==(const Config&) const = default;
};
KW_RECORD(Config, "ServerConfig", KW_DEFAULT(ram_mb, 2048), KW_OPTIONAL_DEFAULT_NONE(upnp_port),
          KW_DEFAULT(jvm_flag_preset, "default"), KW_DEFAULT(temp_bans, {}), KW_DEFAULT(seen_players, {}),
          KW_DEFAULT(game_type, Game::Minecraft), KW_OPTIONAL_DEFAULT_NONE(tps));

// There is no operator== here, which run needs to compare results, so tests of this record call
// the readers directly and look at its fields one by one.
struct Command {
  std::string id;
  // A json::Value field takes whatever JSON stands there, null included, so for a required one
  // only an absent key is a fault.
  json::Value payload;
  std::optional<Game> game;
};
KW_RECORD(Command, "PendingCommand", KW_REQUIRED(id), KW_REQUIRED(payload), KW_OPTIONAL_DEFAULT_NONE(game));

// Builds the expected Config for a case. The members without a parameter keep their initializers,
// so a row that uses this also checks that the reader left those fields at their defaults.
Config config(std::uint64_t ram_mb, std::vector<std::string> seen = {}, Game game = Game::Minecraft,
              std::optional<float> tps = std::nullopt) {
  Config c;
  c.ram_mb = ram_mb;
  c.seen_players = std::move(seen);
  c.game_type = game;
  c.tps = tps;
  return c;
}

std::string strip_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

// One reading case: the text, and either the value read or the text reader's message. The value
// reader, given the value parsed from the same text, must agree without the position unless
// `value_error` says otherwise ("-" when it succeeds).
template <class T>
struct Case {
  // A row that expects failure passes {} for `want`, which gives an empty optional. The default
  // for `value_error` lets rows leave it out when both readers agree apart from the position.
  Case(std::string text, std::optional<T> want, std::string error, std::string value_error = "")
      : text(std::move(text)), want(std::move(want)), error(std::move(error)), value_error(std::move(value_error)) {}
  std::string text;
  std::optional<T> want;
  std::string error;
  std::string value_error;
};

// Each row goes through two paths: straight from text to T, and from text to a parsed value to T.
// T needs operator==. An empty `error` means that success is expected, and a row without `want`
// then checks only that the reading succeeded.
template <class T>
void run(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto from_text = json::from_text<T>(c.text);
    if (c.error.empty()) {
      // The order of the conditions protects the dereferences: neither result nor `want` is
      // touched unless the reading succeeded and a value was given to compare with.
      if (test::succeeded(from_text, "the text reader") && c.want) EXPECT_TRUE(*from_text == *c.want);
    } else {
      EXPECT_EQ(test::error_of(from_text), c.error);
    }
    auto parsed = json::parse(c.text);
    if (!parsed.ok()) {  // not JSON at all: both readers give the syntax message
      // The comparison includes the position, since a syntax fault must be reported at the same
      // place whether or not a record type is being read.
      EXPECT_EQ(parsed.error(), c.error);
      continue;
    }
    auto from_value = json::from_value<T>(*parsed);
    // For a row that expects success, `error` is empty, so this stays empty too and the next test
    // takes the success branch. For " 256" as u8 it becomes "invalid value: integer `256`,
    // expected u8", because a parsed value no longer knows where it stood in the text.
    const std::string value_error = c.value_error.empty() ? strip_position(c.error) : c.value_error;
    if (value_error.empty() || value_error == "-") {
      if (test::succeeded(from_value, "the value reader") && c.want) EXPECT_TRUE(*from_value == *c.want);
    } else {
      EXPECT_EQ(test::error_of(from_value), value_error);
    }
  }
}

TEST(JsonReader, UnsignedIntegersKeepTheirWidth) {
  // A number of the right kind but out of range is an "invalid value", while another kind is an
  // "invalid type". The spelling decides the kind: 1.0, 1e2 and 5e0 are floating point although
  // their values are whole, and so is -0. Columns count from 1 and include leading blanks, so the
  // fault in " 256" is at its last digit, column 4. A wrong list or map is reported at its opening
  // bracket, column 1.
  run<std::uint8_t>({
      {"0", 0, ""},
      {"255", 255, ""},
      {" 256", {}, "invalid value: integer `256`, expected u8 at line 1 column 4"},
      {"-1", {}, "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"1.0", {}, "invalid type: floating point `1.0`, expected u8 at line 1 column 3"},
      {"1e2", {}, "invalid type: floating point `100.0`, expected u8 at line 1 column 3"},
      {"5e0", {}, "invalid type: floating point `5.0`, expected u8 at line 1 column 3"},
      {"-0", {}, "invalid type: floating point `-0.0`, expected u8 at line 1 column 2"},
      {"\"5\"", {}, "invalid type: string \"5\", expected u8 at line 1 column 3"},
      {"null", {}, "invalid type: null, expected u8 at line 1 column 4"},
      {"true", {}, "invalid type: boolean `true`, expected u8 at line 1 column 4"},
      {"[5]", {}, "invalid type: sequence, expected u8 at line 1 column 1"},
      {"{}", {}, "invalid type: map, expected u8 at line 1 column 1"},
  });
  run<std::uint16_t>(
      {{"65535", 65535, ""}, {"65536", {}, "invalid value: integer `65536`, expected u16 at line 1 column 5"}});
  run<std::uint32_t>({{"4294967295", 4294967295u, ""},
                      {"4294967296", {}, "invalid value: integer `4294967296`, expected u32 at line 1 column 10"}});
  // One above the largest 64-bit value no longer fits an integer and is parsed as floating point.
  // The message therefore changes from "invalid value" to "invalid type" at that point, unlike for
  // the narrower widths.
  run<std::uint64_t>({
      {"18446744073709551615", 18446744073709551615ull, ""},
      {"18446744073709551616",
       {},
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
  });
}

TEST(JsonReader, SignedIntegersAndFloats) {
  // The minimum is written as -2147483647 - 1 because the literal 2147483648 does not fit in an
  // int, and the minus sign is applied only afterwards.
  run<std::int32_t>({
      {"-2147483648", -2147483647 - 1, ""},
      {"2147483647", 2147483647, ""},
      {"-2147483649", {}, "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
      {"2147483648", {}, "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
  });
  // The two limits fail differently. 9223372036854775808 still fits an unsigned 64-bit integer, so
  // it is an integer out of range for i64. -9223372036854775809 fits neither integer form, so it
  // has become floating point and is of the wrong type.
  run<std::int64_t>({
      {"-9223372036854775808", INT64_MIN, ""},
      {"9223372036854775808", {}, "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809",
       {},
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
  });
  // Integers are accepted where a float is wanted, while the integer readers refuse floating-point
  // spellings.
  run<float>({
      {"12.3", 12.3f, ""},
      {"5", 5.0f, ""},
      {"-7", -7.0f, ""},
      {"\"x\"", {}, "invalid type: string \"x\", expected f32 at line 1 column 3"},
  });
  // A number too small to represent reads as zero, and an integer beyond 64 bits is an acceptable
  // double. Null is refused, because only an optional field may take it.
  run<double>({
      {"1e-400", 0.0, ""},
      {"0.1", 0.1, ""},
      {"18446744073709551616", 18446744073709551616.0, ""},
      {"null", {}, "invalid type: null, expected f64 at line 1 column 4"},
  });
  // Overflow, unlike underflow, is an error and never yields infinity.
  EXPECT_EQ(json::from_text<double>("1e400").error(), "number out of range at line 1 column 5");
}

TEST(JsonReader, TextBooleanOptionalAndList) {
  // Text is kept exactly, with outer blanks and letter case untouched. Numbers and booleans are
  // not converted to text. The fault for a literal is placed at its last letter, so `false` gives
  // column 5.
  run<std::string>({
      {"\" a B \"", std::string(" a B "), ""},
      {"\"\"", std::string(), ""},
      {"null", {}, "invalid type: null, expected a string at line 1 column 4"},
      {"5", {}, "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"false", {}, "invalid type: boolean `false`, expected a string at line 1 column 5"},
  });
  run<bool>({{"true", true, ""}, {"1", {}, "invalid type: integer `1`, expected a boolean at line 1 column 1"}});
  // The first row wraps an empty optional inside `want`, so the expectation is "read successfully
  // as empty". Writing {} there would mean that no value is given, and the comparison would be
  // skipped.
  run<std::optional<std::string>>({
      {"null", std::optional<std::string>(), ""},
      {"\"x\"", std::optional<std::string>("x"), ""},
      {"5", {}, "invalid type: integer `5`, expected a string at line 1 column 1"},
  });
  using Texts = std::vector<std::string>;
  // Duplicates and order are kept, and null does not stand for an empty list. A bad element fails
  // the whole list and is reported at its own place: in the last row the 3 is the tenth character.
  run<Texts>({
      {"[]", Texts{}, ""},
      {" [ \n ] ", Texts{}, ""},
      {"[\"a\",\"a\"]", Texts{"a", "a"}, ""},
      {"null", {}, "invalid type: null, expected a sequence at line 1 column 4"},
      {"{}", {}, "invalid type: map, expected a sequence at line 1 column 1"},
      {"[\"a\",\"b\",3]", {}, "invalid type: integer `3`, expected a string at line 1 column 10"},
  });
  using Bytes = std::vector<std::uint8_t>;
  // A list of u8 is read from an ordinary array of numbers, and each element obeys the u8 range.
  run<Bytes>({{"[0,255]", Bytes{0, 255}, ""},
              {"[1,256]", {}, "invalid value: integer `256`, expected u8 at line 1 column 6"}});
}

TEST(JsonReader, NamedValues) {
  // A named value may be a string or a map with that name as its single key and null as its value.
  // The checks run in text order. An unknown key fails at the end of the key, column 7, before its
  // value is looked at. A second key fails once it has been read, at column 24, and an empty map
  // fails at its closing brace. Names are matched with their case.
  run<Game>({
      {"\"rust\"", Game::Rust, ""},
      {"{\"rust\":null}", Game::Rust, ""},
      {"\"Rust\"", {}, "unknown variant `Rust`, expected `minecraft` or `rust` at line 1 column 6"},
      {"{\"Rust\":null}", {}, "unknown variant `Rust`, expected `minecraft` or `rust` at line 1 column 7"},
      {"{\"rust\":1}", {}, "invalid type: integer `1`, expected unit at line 1 column 9"},
      {"{}", {}, "invalid value: map, expected map with a single key at line 1 column 2"},
      {"{\"rust\":null,\"minecraft\":null}",
       {},
       "invalid value: map, expected map with a single key at line 1 column 24"},
      {"5", {}, "invalid type: integer `5`, expected string or map at line 1 column 1"},
      {"[\"rust\"]", {}, "invalid type: sequence, expected string or map at line 1 column 1"},
  });
  run<Kind3>({{"\"d\"", {}, "unknown variant `d`, expected one of `a`, `b`, `c` at line 1 column 3"}});
  // Null is handled by the optional before the enum is consulted, so it needs no matching name.
  run<std::optional<Game>>({{"null", std::optional<Game>(), ""}, {"\"minecraft\"", Game::Minecraft, ""}});
}

TEST(JsonReader, RecordFieldRules) {
  // In the array form the length in the message is the index of the first field that may not be
  // absent, not the count of elements. For ["a"], `def` at index 1 takes its default, then `opt`
  // at index 2 refuses to be missing, hence "invalid length 2". Too many elements give different
  // messages: the text reader stops at the extra element, column 12, while the value reader
  // already knows the full count, 5. A comma with nothing after it is a syntax fault, so both
  // agree there.
  run<Rules>({
      // Object form.
      {"{}", {}, "missing field `req` at line 1 column 2"},
      {"{\"req\":\"a\"}", Rules{"a", 7, {}, {}}, ""},
      {"{\"req\":\"a\",\"opt\":null,\"none\":null}", Rules{"a", 7, {}, {}}, ""},
      {"{\"none\":2,\"opt\":1,\"def\":3,\"req\":\"a\"}", Rules{"a", 3, 1, 2}, ""},
      {"{\"req\":\"a\",\"def\":null}", {}, "invalid type: null, expected u32 at line 1 column 21"},
      {"{\"req\":null}", {}, "invalid type: null, expected a string at line 1 column 11"},
      // Array form: a missing element is judged by the rule of its field.
      {"[]", {}, "invalid length 0, expected struct Rules with 4 elements at line 1 column 2"},
      {"[\"a\"]", {}, "invalid length 2, expected struct Rules with 4 elements at line 1 column 5"},
      {"[\"a\",1,null]", Rules{"a", 1, {}, {}}, ""},
      {"[\"a\",1,2,3]", Rules{"a", 1, 2, 3}, ""},
      {"[\"a\",1,2,3,4]",
       {},
       "trailing characters at line 1 column 12",
       "invalid length 5, expected fewer elements in array"},
      {"[\"a\",1,2,3,]", {}, "trailing comma at line 1 column 12"},
      // Neither form.
      {"\"a\"", {}, "invalid type: string \"a\", expected struct Rules at line 1 column 3"},
      {"null", {}, "invalid type: null, expected struct Rules at line 1 column 4"},
  });
}

TEST(JsonReader, PlayerListRecords) {
  // Both fields are required, so here the reported length does equal the number of elements given.
  // In the object form a missing field can only be known at the end, which is why its position is
  // the closing brace, column 24 for the key with the stray blank. A wrong kind is met earlier,
  // while the members are still being read.
  run<Player>({
      {"[]", {}, "invalid length 0, expected struct PlayerListEntry with 2 elements at line 1 column 2"},
      {"[\"u\"]", {}, "invalid length 1, expected struct PlayerListEntry with 2 elements at line 1 column 5"},
      {"[\"u\",\"n\",\"x\"]",
       {},
       "trailing characters at line 1 column 10",
       "invalid length 3, expected fewer elements in array"},
      // Keys that differ in case or spelling name no field; values of unknown keys are skipped whole.
      {"{\"UUID\":\"x\",\"uuid\":\"u\",\"Name\":\"y\",\"name\":\"n\",\"extra\":{\"a\":[1,{\"b\":null}]},\"more\":null}",
       Player{"u", "n"}, ""},
      {"{\"uuid \":\"u\",\"name\":\"n\"}", {}, "missing field `uuid` at line 1 column 24"},
      // A wrong kind is reported before a missing field.
      {"{\"name\":5}", {}, "invalid type: integer `5`, expected a string at line 1 column 9"},
  });
  // The range check on `level` applies inside a record just as it does to a bare number. In the
  // last row the member name is used in place of the key set by KW_KEY, so the value is skipped as
  // unknown and the real key is reported missing.
  run<Op>({
      {"{\"uuid\":\"u\",\"name\":\"n\",\"level\":4,\"bypassesPlayerLimit\":false}", Op{"u", "n", 4, false}, ""},
      {"{\"uuid\":\"u\",\"name\":\"n\",\"level\":300,\"bypassesPlayerLimit\":false}",
       {},
       "invalid value: integer `300`, expected u8 at line 1 column 34"},
      {"{\"uuid\":\"u\",\"name\":\"n\",\"level\":4,\"bypasses_player_limit\":false}",
       {},
       "missing field `bypassesPlayerLimit` at line 1 column 63"},
  });
  // Only `uuid` and `name` are required, so an array may stop after two elements. Null in the
  // middle of an array lets a later field be given while the earlier one takes its default. A
  // value that is neither null nor text is still refused.
  run<Banned>({
      {"{\"uuid\":\"u\",\"name\":\"n\"}", Banned{"u", "n", "", "", "", ""}, ""},
      {"{\"uuid\":\"u\",\"name\":\"n\",\"expires\":null,\"reason\":\"r\"}", Banned{"u", "n", "", "", "", "r"}, ""},
      {"[\"u\",\"n\"]", Banned{"u", "n", "", "", "", ""}, ""},
      {"[\"u\",\"n\",null,\"s\"]", Banned{"u", "n", "", "s", "", ""}, ""},
      {"[\"u\"]", {}, "invalid length 1, expected struct BannedPlayerEntry with 6 elements at line 1 column 5"},
      {"{\"uuid\":\"u\",\"name\":\"n\",\"reason\":5}",
       {},
       "invalid type: integer `5`, expected a string at line 1 column 33"},
  });
  // The message says "1 element" for a record with one field and "elements" for more.
  run<Zone>({{"[]", {}, "invalid length 0, expected struct CfZone with 1 element at line 1 column 2"}});
}

TEST(JsonReader, PermissionsFaultsFollowEachReadersOrder) {
  // When several fields are missing, the first one in declaration order is named. With only
  // `can_console` and `can_whitelist` given, that is `can_restart`, although `can_backups` would
  // come first by spelling. A fault in a member that is present depends instead on the order in
  // which the reader visits the members, and there the two readers can differ.
  run<Perms>({
      {"[true,false,false,false,true]", Perms{true, false, false, false, true}, ""},
      {"[true,false]", {}, "invalid length 2, expected struct AdminPermissions with 5 elements at line 1 column 12"},
      {"[true,true,true,true,true,true]",
       {},
       "trailing characters at line 1 column 27",
       "invalid length 6, expected fewer elements in array"},
      // An element is judged before the length.
      {"[\"x\"]", {}, "invalid type: string \"x\", expected a boolean at line 1 column 4"},
      {"{\"can_console\":true,\"can_whitelist\":true}", {}, "missing field `can_restart` at line 1 column 41"},
      {"{}", {}, "missing field `can_console` at line 1 column 2"},
      // Text order meets `can_files` first; the parsed value visits `can_console` first.
      {"{\"can_files\":1,\"can_console\":\"x\"}",
       {},
       "invalid type: integer `1`, expected a boolean at line 1 column 14",
       "invalid type: string \"x\", expected a boolean"},
  });
}

// The text reader sees each key as it comes and can notice a repeat. A parsed value holds one
// entry for each key, so the repeat is gone before the value reader starts.
TEST(JsonReader, DuplicateKeysOnlyFailInText) {
  const std::string text = "{\"uuid\":\"a\",\"name\":\"b\",\"uuid\":\"a\"}";
  // The repeat is refused even though both values are equal. The position is the end of the second
  // key, column 29, before its value is read.
  EXPECT_EQ(json::from_text<Player>(text).error(), "duplicate field `uuid` at line 1 column 29");
  auto parsed = json::parse("{\"uuid\":\"a\",\"name\":\"b\",\"uuid\":\"c\"}");
  ASSERT_TRUE(parsed.ok());
  // The last of the repeated values is the one that the parsed value keeps.
  EXPECT_EQ(json::from_value<Player>(*parsed)->uuid, "c");
  // Unknown keys may repeat.
  EXPECT_TRUE(json::from_text<Player>("{\"x\":1,\"uuid\":\"a\",\"x\":2,\"name\":\"b\"}").ok());
}

TEST(JsonReader, NestedFaultsFailTheWholeRecord) {
  // A fault at any depth discards the whole record, including good elements read before it. In the
  // row with three bans the first two are complete, in either form, yet the third lacks a field
  // and the reading fails at that ban's own closing brace, column 69. "trailing characters" can
  // mean an extra array element deep inside, as in column 22, or text after the whole document, as
  // with the final x. Blanks and line breaks after the document are allowed.
  run<Config>({
      {"{}", Config{}, ""},
      {"[]", Config{}, ""},
      {"[4096]", config(4096), ""},
      {"{\"ram_mb\":4096}", config(4096), ""},
      {"{\"RAM_MB\":4096}", Config{}, ""},
      {"{\"ram_mb\":null}", {}, "invalid type: null, expected u64 at line 1 column 14"},
      {"{\"ram_mb\":2048.5}", {}, "invalid type: floating point `2048.5`, expected u64 at line 1 column 16"},
      {"{\"upnp_port\":65536}", {}, "invalid value: integer `65536`, expected u16 at line 1 column 18"},
      {"{\"game_type\":{\"rust\":null},\"tps\":19.5,\"seen_players\":[\"a\"]}", config(2048, {"a"}, Game::Rust, 19.5f),
       ""},
      {"{\"temp_bans\":[{\"player\":\"a\",\"unban_at_unix\":1},[\"b\",2],{\"player\":\"c\"}]}",
       {},
       "missing field `unban_at_unix` at line 1 column 69"},
      {"{\"temp_bans\":[[\"b\",2,3]]}",
       {},
       "trailing characters at line 1 column 22",
       "invalid length 3, expected fewer elements in array"},
      {"{\"ram_mb\":1} x", {}, "trailing characters at line 1 column 14"},
      {"{\"ram_mb\":1}\n\t \r\n", config(1), ""},
  });
}

TEST(JsonReader, RawValueFieldsKeepTheirContent) {
  // The payload repeats the key "a". Inside a raw field that is not a duplicate-field fault: the
  // last one wins, as in a parsed value.
  auto c = json::from_text<Command>(
      "{\"payload\":{\"b\":[1,-2,2.5,\"x\",null,true],\"a\":{},\"a\":{\"z\":1}},\"id\":\"7\"}");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->id, "7");
  // Keys come back in byte order, not in the order of the text, so "content" here means equal
  // values and not equal spelling.
  EXPECT_EQ(json::write_compact(c->payload), "{\"a\":{\"z\":1},\"b\":[1,-2,2.5,\"x\",null,true]}");
  EXPECT_FALSE(c->game.has_value());
  EXPECT_EQ(json::from_text<Command>("{\"id\":\"1\"}").error(), "missing field `payload` at line 1 column 10");
  // Null counts as a present payload, so the required rule is satisfied.
  EXPECT_TRUE(json::from_text<Command>("{\"id\":\"1\",\"payload\":null}").ok());
}

// The limit is on open lists and maps: 127 levels are accepted, and the 128th opening bracket is
// refused where it stands.
TEST(JsonReader, NestingLimit) {
  const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(127)).ok());
  EXPECT_EQ(json::parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  // Far deeper than the limit: refused without exhausting the stack.
  EXPECT_EQ(json::parse(std::string(1'000'000, '[')).error(), "recursion limit exceeded at line 1 column 128");
  // This one fails for another reason and much earlier: after the first brace a key must follow,
  // and the second brace is not a string.
  EXPECT_EQ(json::parse(std::string(1'000'000, '{')).error(), "key must be a string at line 1 column 2");
  // The record's own level counts: a raw field holds 126 more, and so does a skipped key.
  for (const char* key : {"payload", "skipped"}) {
    SCOPED_TRACE(key);
    // `payload` is required, so the case with the unknown key must supply it. Otherwise the record
    // would fail as incomplete instead of showing the limit.
    const std::string skipped = key == std::string("skipped") ? "\"payload\":0," : "";
    const std::string head = "{\"id\":\"1\"," + skipped + "\"" + key + "\":";
    auto ok = json::from_text<Command>(head + nested(126) + "}");
    EXPECT_TRUE(ok.ok()) << ok.error();
    // The record's brace is level 1, so the 127th bracket after the head is level 128. Its column
    // is therefore the length of the head plus 127.
    EXPECT_EQ(test::error_of(json::from_text<Command>(head + nested(127) + "}")),
              "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));
  }
  // Lists of lists of records count as well.
  using Deep = std::vector<std::vector<Player>>;
  // The three brackets are two lists and one record in its array form.
  EXPECT_TRUE(json::from_text<Deep>("[[[\"u\",\"n\"]]]").ok());
}

TEST(JsonReader, SyntaxMessages) {
  struct Syntax {
    std::string text, error;
  };
  const std::vector<Syntax> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xc3\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"+1", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\n  \"a\": 1,\n  \"b\": x\n}", "expected value at line 3 column 8"},
      {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto v = json::parse(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
    // A record reader meeting the same text in a skipped member reports the same fault.
    // (Skipped numbers are checked for their form only, not their range.)
    if (c.text.empty() || c.text == "  " || c.error.starts_with("trailing characters") ||
        c.error.starts_with("number out of range"))
      continue;
    // The object is left open on purpose: the fault inside the member's value must be met before
    // the missing brace matters.
    auto r = json::from_text<Player>("{\"x\":" + c.text);
    ASSERT_FALSE(r.ok());
    const auto at = c.error.rfind(" at line ");
    // Only the words are compared, since the added prefix moves each fault on the first line five
    // columns to the right.
    EXPECT_EQ(r.error().substr(0, r.error().rfind(" at line ")), c.error.substr(0, at));
  }
}

TEST(JsonReader, ParsedValues) {
  // One member for each way a number can be stored. Non-negative integers up to 64 bits are
  // unsigned, negative ones are signed, larger ones become floating point, and -0 does too because
  // an integer could not keep its sign.
  auto v = json::parse(
      " {\"u\":18446744073709551615,\"i\":-1,\"f\":1.5,\"big\":18446744073709551616,\"z\":-0,"
      "\"s\":\"\\u00e9\\ud83d\\ude00\\n\\/\\\"\",\"a\":[],\"o\":{},\"k\":1,\"k\":2} ");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_EQ((*v)["u"].get<std::uint64_t>(), 18446744073709551615ull);
  // is_number_integer is also true of unsigned numbers, so the second condition is what shows that
  // the value is stored as signed.
  EXPECT_TRUE((*v)["i"].is_number_integer() && !(*v)["i"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
  EXPECT_TRUE((*v)["big"].is_number_float());
  EXPECT_TRUE((*v)["z"].is_number_float() && std::signbit((*v)["z"].get<double>()));
  EXPECT_EQ((*v)["s"].get<std::string>(), "\xc3\xa9\xf0\x9f\x98\x80\n/\"");
  EXPECT_EQ((*v)["k"].get<int>(), 2);
  // Writing does not restore the input's escapes: the accented letter, the emoji and the slash
  // come out as they are, and only the line break and the quote are escaped.
  EXPECT_EQ(json::write_compact(*v),
            "{\"a\":[],\"big\":1.8446744073709552e19,\"f\":1.5,\"i\":-1,\"k\":2,\"o\":{},"
            "\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\\n/\\\"\",\"u\":18446744073709551615,\"z\":-0.0}");
  // A raw value reads through unchanged.
  EXPECT_EQ(json::from_value<json::Value>(*v).value(), *v);
}

// These are the phrases that follow "invalid type:" and "invalid value:" in the reader messages,
// so changing one changes the messages expected throughout these tests.
TEST(JsonReader, Describe) {
  EXPECT_EQ(json::describe(nullptr), "null");
  EXPECT_EQ(json::describe(true), "boolean `true`");
  EXPECT_EQ(json::describe(-1), "integer `-1`");
  EXPECT_EQ(json::describe(std::uint64_t{18446744073709551615ull}), "integer `18446744073709551615`");
  // The ".0" is kept so that a whole floating-point number cannot be mistaken for an integer in a
  // message.
  EXPECT_EQ(json::describe(8080.0), "floating point `8080.0`");
  // Quotes, backslashes and line breaks are escaped, which keeps a message on one line whatever
  // the input held.
  EXPECT_EQ(json::describe("x\"\\\n"), "string \"x\\\"\\\\\\n\"");
  EXPECT_EQ(json::describe(json::Value::array()), "sequence");
  EXPECT_EQ(json::describe(json::Value::object()), "map");
}

// The two functions answer different questions. type_name names the whole type, including
// "optional" and the element type of a list. expected_text gives the words after "expected" in a
// message, where an optional speaks as its inner type and a list is just "a sequence".
TEST(JsonReader, TypeNamesAndExpectedParts) {
  EXPECT_EQ(json::type_name<std::string>(), "text");
  EXPECT_EQ(json::type_name<bool>(), "bool");
  EXPECT_EQ(json::type_name<std::uint16_t>(), "u16");
  EXPECT_EQ(json::type_name<std::optional<std::uint64_t>>(), "optional u64");
  EXPECT_EQ(json::type_name<std::vector<std::string>>(), "list of text");
  EXPECT_EQ(json::type_name<std::vector<Player>>(), "list of PlayerListEntry");
  // A list of u8 has a name of its own rather than "list of u8", though it is still read from an
  // array of numbers.
  EXPECT_EQ(json::type_name<std::vector<std::uint8_t>>(), "bytes");
  EXPECT_EQ(json::type_name<Game>(), "GameType");
  EXPECT_EQ(json::type_name<std::optional<Game>>(), "optional GameType");
  EXPECT_EQ(json::expected_text<std::string>(), "a string");
  EXPECT_EQ(json::expected_text<bool>(), "a boolean");
  EXPECT_EQ(json::expected_text<std::optional<std::uint32_t>>(), "u32");
  EXPECT_EQ(json::expected_text<std::vector<Player>>(), "a sequence");
  EXPECT_EQ(json::expected_text<Op>(), "struct OpEntry");
  EXPECT_EQ(json::expected_text<Game>(), "`minecraft` or `rust`");
}

}  // namespace
