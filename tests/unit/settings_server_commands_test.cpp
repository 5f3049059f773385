// The per-server settings commands as the page calls them, server identity, and applying template
// fields.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "app/command_registry.h"
#include "dynamic_dns/dns_settings.h"
#include "lib/command.h"
#include "player_lists/temp_bans.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"
#include "settings/template_fields.h"
#include "support/call.h"
#include "support/files.h"
#include "support/immutable.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using json::Value;

// Calls the per-server settings commands with JSON arguments and compares the exact text answered,
// then looks at the server's config file or the loaded config to see what was stored. The fixture
// gives a test its own data folder and server folder, so one call's effect reaches the next
// through the file and the credential store. An inode number tells whether the file was written: a
// save leaves a different inode behind, a call that writes nothing leaves the same one, and 0
// stands for a file that cannot be looked up. The later tests check how server ids are made
// against a second hash implementation, and which fields a template replaces, adjusts or leaves.
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Members are built in this order and destroyed in reverse: the app needs the temporary folder for
// its data, and is gone before that folder is.
struct SettingsServerCommands : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path() / "data", true, 1}};
  // Kept as text because the commands take it as a string and the server id is hashed from exactly
  // this text.
  std::string folder = (dir.path() / "server").string();
  // Makes the folder but no config file, so a test starts from a server that has nothing stored.
  void SetUp() override { fs::create_directories(folder); }

  // The arguments come by value, so adding the folder changes a copy and a table of cases can be
  // passed in unchanged.
  test::Answer call(const std::string& name, Value args = Value::object()) {
    args["folder"] = folder;
    return test::call(app, command_registry(), name, std::move(args));
  }
  // Calls a setter that must succeed, then a getter; answers the getter's JSON text.
  std::string set_then_get(const std::string& setter, Value args, const std::string& getter) {
    // EXPECT and not ASSERT here, because ASSERT returns without a value and cannot be used in a
    // function that answers a string. After a failed setter the getter is therefore still asked.
    auto s = call(setter, std::move(args));
    EXPECT_TRUE(s.ok) << setter << ": " << s.payload;
    EXPECT_EQ(s.payload, "null");
    auto g = call(getter);
    EXPECT_TRUE(g.ok) << g.payload;
    return g.payload;
  }
  fs::path file() const { return fs::path(folder) / "kettleway-server-config.json"; }
};

TEST_F(SettingsServerCommands, GettersOfANewServerAnswerTheDefaults) {
  // Answers are compared as text, so the order of the keys and a null in place of an absent key
  // are part of what is checked.
  const std::pair<const char*, const char*> cases[] = {
      {"get_server_ram_mb", "2048"},
      {"get_jvm_flag_preset", "\"default\""},
      {"get_game_type", "\"minecraft\""},
      {"get_restart_settings", R"({"enabled":false,"interval_hours":24,"last_restart_unix":null})"},
      {"get_health_alert_threshold", "40"},
      {"get_update_digest_status", R"({"enabled":false,"last_check_unix":null,"cached_updates":[]})"},
      {"get_upnp_settings",
       R"({"port":null,"protocol":"BOTH","description":"Kettleway Minecraft Server","enabled":false})"},
      {"get_custom_domain", "null"},
      {"get_duckdns_settings", R"({"domain":null,"token":null,"enabled":false,"last_update_unix":null})"},
      {"get_cloudflare_settings",
       R"({"api_token":null,"root_domain":null,"record_name":null,"enabled":false,"last_update_unix":null})"},
      {"get_farlink_enabled", "false"},
      {"get_manual_mc_version", "null"},
      {"get_temp_bans", "[]"},
  };
  for (const auto& [name, expected] : cases) {
    auto a = call(name);
    EXPECT_TRUE(a.ok) << name;
    EXPECT_EQ(a.payload, expected) << name;
  }
  // Apart from the table because it needs an argument besides the folder.
  EXPECT_EQ(call("has_player_joined_before", {{"player", "x"}}).payload, "false");
  EXPECT_FALSE(fs::exists(file()));  // getters never write
}

TEST_F(SettingsServerCommands, SettersStoreByTheirRules) {
  // Zero is stored as given: this setter has no lower bound, unlike the restart interval below.
  EXPECT_EQ(set_then_get("set_server_ram_mb", {{"ramMb", 0}}, "get_server_ram_mb"), "0");
  // The threshold is capped, not refused: 250 is stored as 100, while 0 below stays 0.
  EXPECT_EQ(set_then_get("set_health_alert_threshold", {{"threshold", 250}}, "get_health_alert_threshold"), "100");
  EXPECT_EQ(set_then_get("set_health_alert_threshold", {{"threshold", 0}}, "get_health_alert_threshold"), "0");
  // An interval of 0 hours is raised to 1.
  EXPECT_EQ(set_then_get("set_restart_settings", {{"enabled", true}, {"intervalHours", 0}}, "get_restart_settings"),
            R"({"enabled":true,"interval_hours":1,"last_restart_unix":null})");
  EXPECT_EQ(set_then_get("set_jvm_flag_preset", {{"preset", "vorel"}}, "get_jvm_flag_preset"), "\"vorel\"");
  EXPECT_EQ(set_then_get("set_farlink_enabled", {{"enabled", true}}, "get_farlink_enabled"), "true");
  EXPECT_EQ(set_then_get("set_update_digest_enabled", {{"enabled", true}}, "get_update_digest_status"),
            R"({"enabled":true,"last_check_unix":null,"cached_updates":[]})");
  // The empty protocol and the spaces around the description come back as they were sent: these
  // texts are neither trimmed nor checked.
  EXPECT_EQ(
      set_then_get("set_upnp_settings", {{"port", 25565}, {"protocol", ""}, {"description", " d "}, {"enabled", true}},
                   "get_upnp_settings"),
      R"({"port":25565,"protocol":"","description":" d ","enabled":true})");
  // A null port clears the 25565 stored by the call before.
  EXPECT_EQ(set_then_get("set_upnp_settings",
                         {{"port", nullptr}, {"protocol", "TCP"}, {"description", "d"}, {"enabled", false}},
                         "get_upnp_settings"),
            R"({"port":null,"protocol":"TCP","description":"d","enabled":false})");
  // Every other field was left as it was.
  ServerConfig c = load_server_config(folder);
  // Still the 0 of the first call, after all the other setters have saved the same file; the
  // threshold is that of its last call.
  EXPECT_EQ(c.ram_mb, 0u);
  EXPECT_EQ(c.health_alert_threshold, 0u);
  EXPECT_TRUE(c.farlink_enabled);
}

TEST_F(SettingsServerCommands, OptionalTextsAreTrimmedOfUnicodeWhiteSpace) {
  // Only the ends are trimmed, so the two spaces inside "inner  text" stay, and a text with
  // nothing left is stored as null. The argument is a JSON value so that null fits in the same
  // table as the texts.
  struct Case {
    Value arg;
    const char* expected;
  } cases[] = {
      {"  play.example.org\t", "\"play.example.org\""},
      {"\xC2\xA0\xE3\x80\x80 inner  text\xE2\x80\xA8\n", "\"inner  text\""},  // NBSP, ideographic space, LS
      {"   ", "null"},
      {"\xE2\x80\x83", "null"},  // em space only
      {nullptr, "null"},
      {"\xE2\x80\x8B"
       "x",
       "\"\xE2\x80\x8B"
       "x\""},  // a zero-width space is not white space
  };
  // The cases run on one server in order: the blank third one follows a stored text, so its null
  // shows that a blank clears what was there.
  for (const auto& c : cases) {
    EXPECT_EQ(set_then_get("set_custom_domain", {{"domain", c.arg}}, "get_custom_domain"), c.expected) << c.arg;
  }
  // The version likewise, as long as what is left reads as one.
  const std::pair<Value, const char*> versions[] = {
      {"\xC2\xA0 1.21.1\xE2\x80\xA8\n", "\"1.21.1\""}, {"   ", "null"}, {nullptr, "null"}};
  for (const auto& [arg, expected] : versions)
    EXPECT_EQ(set_then_get("set_manual_mc_version", {{"version", arg}}, "get_manual_mc_version"), expected);
  // An absent key clears too.
  EXPECT_EQ(set_then_get("set_custom_domain", Value::object(), "get_custom_domain"), "null");
}

// A version typed by hand is refused in the words "Add This Server" uses, and the one stored stays.
TEST_F(SettingsServerCommands, ManualVersionIsRefusedUnlessItIsOne) {
  // A good version goes in first, so that a refusal has something it could wrongly overwrite.
  ASSERT_EQ(set_then_get("set_manual_mc_version", {{"version", "1.20.4"}}, "get_manual_mc_version"), "\"1.20.4\"");
  // What is typed, and how the message names it. Trimming comes before the check: " 1. " is
  // refused as "1.".
  const std::pair<const char*, const char*> bad[] = {{".2", ".2"}, {" 1. ", "1."}, {"latest", "latest"}};
  for (const auto& [typed, named] : bad) {
    const test::Answer a = call("set_manual_mc_version", {{"version", typed}});
    EXPECT_FALSE(a.ok) << typed;
    EXPECT_EQ(a.payload, "\"" + std::string(named) + "\" is not a Minecraft version. Enter one such as 1.21.1.");
    EXPECT_EQ(call("get_manual_mc_version").payload, "\"1.20.4\"") << typed;
  }
}

TEST_F(SettingsServerCommands, DnsSettingsKeepTokensInTheCredentialStore) {
  // A token of two spaces trims to nothing, and without a token the setting answers enabled false
  // although true was sent.
  EXPECT_EQ(set_then_get("set_duckdns_settings", {{"domain", " me "}, {"token", "  "}, {"enabled", true}},
                         "get_duckdns_settings"),
            R"({"domain":"me","token":null,"enabled":false,"last_update_unix":null})");
  EXPECT_EQ(set_then_get("set_duckdns_settings", {{"domain", "me"}, {"token", " tok "}, {"enabled", true}},
                         "get_duckdns_settings"),
            R"({"domain":"me","token":"tok","enabled":true,"last_update_unix":null})");
  // The same for Cloudflare: the token and root domain are there, but the blank record name is
  // enough to keep it off.
  EXPECT_EQ(
      set_then_get("set_cloudflare_settings",
                   {{"apiToken", "cf"}, {"rootDomain", "example.org"}, {"recordName", " "}, {"enabled", true}},
                   "get_cloudflare_settings"),
      R"({"api_token":"cf","root_domain":"example.org","record_name":null,"enabled":false,"last_update_unix":null})");
  EXPECT_EQ(
      set_then_get("set_cloudflare_settings",
                   {{"apiToken", "cf2"}, {"rootDomain", "example.org"}, {"recordName", "mc"}, {"enabled", true}},
                   "get_cloudflare_settings"),
      R"({"api_token":"cf2","root_domain":"example.org","record_name":"mc","enabled":true,"last_update_unix":null})");

  // Read as raw text and not through the loader, since the point is what lies on the disk.
  const std::string text = test::read_file(file());
  // As whole strings: the file's random server id may hold the same letters.
  EXPECT_EQ(text.find("\"tok\""), std::string::npos) << text;
  EXPECT_EQ(text.find("\"cf2\""), std::string::npos) << text;
  // The token keys stay in the file with null as their value. The space after the colon is the
  // file's own layout; the commands answer without it.
  EXPECT_NE(text.find("\"duckdns_token\": null"), std::string::npos);
  EXPECT_NE(text.find("\"cf_api_token\": null"), std::string::npos);
  // Storing a token has already given the server an id, though nothing here asked for one: the
  // credential entry is found by that id. Without it this dereference would have no value to read.
  const std::string id = *load_server_config(folder).server_id;
  // Read by the id and then by the folder: both ways must lead to the same entry. The outer value
  // is the result of the lookup, the inner one the token, which may be absent.
  EXPECT_EQ(*duckdns_token_entry(id).get(app).value(), "tok");
  EXPECT_EQ(*get_duckdns_token(app, folder).value(), "tok");

  // A blank token removes the entry.
  ASSERT_TRUE(call("set_duckdns_settings", {{"domain", "me"}, {"token", ""}, {"enabled", true}}).ok);
  // The lookup itself still succeeds; it is the token inside that is absent.
  EXPECT_FALSE(duckdns_token_entry(id).get(app).value());
}

TEST_F(SettingsServerCommands, ArgumentErrorsStopBeforeTheBody) {
  // Wrong types and numbers out of range are refused, not adjusted. 70000 is above 65535, the
  // highest port, and 4294967296 is one more than 32 unsigned bits hold, so it is not capped to
  // 100 as 250 is. A null token is an error too, where a null custom domain clears.
  const std::pair<const char*, Value> cases[] = {
      {"set_upnp_settings", {{"port", 70000}, {"protocol", "TCP"}, {"description", "d"}, {"enabled", true}}},
      {"set_server_ram_mb", {{"ramMb", -1}}},
      {"set_restart_settings", {{"enabled", true}, {"intervalHours", 1.5}}},
      {"set_health_alert_threshold", {{"threshold", 4294967296}}},
      {"set_custom_domain", {{"domain", 5}}},
      {"set_duckdns_settings", {{"domain", "a"}, {"token", nullptr}, {"enabled", true}}},
      {"add_temp_ban", {{"player", "x"}, {"unbanAtUnix", -5}}},
  };
  for (const auto& [name, args] : cases) {
    auto a = call(name, args);
    EXPECT_FALSE(a.ok) << name;
    // rfind with position 0 can match only at the start, so this asks whether the message begins
    // with these words.
    EXPECT_EQ(a.payload.rfind("invalid args `", 0), 0u) << a.payload;
  }
  // The server folder started without the file, so its absence shows that no refused call got as
  // far as saving.
  EXPECT_FALSE(fs::exists(file()));
}

TEST_F(SettingsServerCommands, UnknownPresetsAreRefusedAndNothingIsWritten) {
  ASSERT_TRUE(call("set_jvm_flag_preset", {{"preset", "vorel"}}).ok);
  // Taken after a successful save, so that there is a real inode to compare with.
  const ino_t before = inode_of(file());
  // Near misses: names are compared exactly, with no trimming and no folding of case, and the
  // message repeats the text as sent.
  for (const char* p : {"Default", "vorel ", "Vorel", ""}) {
    auto a = call("set_jvm_flag_preset", {{"preset", p}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, std::string("Unknown JVM flag preset: ") + p);
  }
  EXPECT_EQ(inode_of(file()), before);
  EXPECT_EQ(call("get_jvm_flag_preset").payload, "\"vorel\"");
}

TEST_F(SettingsServerCommands, PlayersSeenCompareWithAsciiCaseFolded) {
  ASSERT_TRUE(call("record_player_seen", {{"player", "Builder"}}).ok);
  const ino_t before = inode_of(file());
  ASSERT_TRUE(call("record_player_seen", {{"player", "BUILDER"}}).ok);
  EXPECT_EQ(inode_of(file()), before);  // nothing written
  EXPECT_EQ(call("has_player_joined_before", {{"player", "bUILDER"}}).payload, "true");
  ASSERT_TRUE(call("record_player_seen", {{"player", "\xC3\x89lise"}}).ok);  // Élise
  ASSERT_TRUE(call("record_player_seen", {{"player", "\xC3\xA9lise"}}).ok);  // élise: another name
  // The first spelling seen is the one kept, so "BUILDER" added nothing. Folding covers ASCII
  // letters only: the accented capital and small letter differ in their second byte and count as
  // two players, in the order they were seen.
  EXPECT_EQ(load_server_config(folder).seen_players,
            (std::vector<std::string>{"Builder", "\xC3\x89lise", "\xC3\xA9lise"}));
}

TEST_F(SettingsServerCommands, TemporaryBans) {
  ASSERT_TRUE(call("add_temp_ban", {{"player", "Builder"}, {"unbanAtUnix", 100}}).ok);
  ASSERT_TRUE(call("add_temp_ban", {{"player", "Miner"}, {"unbanAtUnix", 200}}).ok);
  // A second ban for the same name replaces the first and moves to the end of the list: Miner 200,
  // then Builder 300.
  ASSERT_TRUE(call("add_temp_ban", {{"player", "Builder"}, {"unbanAtUnix", 300}}).ok);
  // Bans compare names exactly, unlike the players seen, so this is a third entry and Builder's
  // stays.
  ASSERT_TRUE(call("add_temp_ban", {{"player", "builder"}, {"unbanAtUnix", 50}}).ok);
  EXPECT_EQ(call("get_temp_bans").payload,
            R"([{"player":"Miner","unban_at_unix":200},{"player":"Builder","unban_at_unix":300},)"
            R"({"player":"builder","unban_at_unix":50}])");
  // A ban is due at its very second: at 200 both Miner's 200 and builder's 50 are taken, in stored
  // order and not by time, and Builder's 300 remains.
  EXPECT_EQ(take_expired_temp_bans(folder, 200), (std::vector<TempBan>{{"Miner", 200}, {"builder", 50}}));
  EXPECT_EQ(get_temp_bans(folder), (std::vector<TempBan>{{"Builder", 300}}));
  const ino_t before = inode_of(file());
  EXPECT_TRUE(take_expired_temp_bans(folder, 10).empty());
  EXPECT_NE(inode_of(file()), before);  // rewritten all the same
}

// Bans whose removal could not be saved are still stored: handing them back too would have them
// lifted again at every later pass.
TEST_F(SettingsServerCommands, ExpiredBansWhoseRemovalIsNotSavedAreNotHandedBack) {
  ASSERT_TRUE(add_temp_ban(folder, "Miner", 100).ok());
  {
    // The file stays frozen until the end of this block, so the save in between fails. Where it
    // cannot be frozen the test is skipped, as the failure it needs cannot be brought about.
    test::Immutable frozen(file());
    if (!frozen.failed().empty()) GTEST_SKIP() << frozen.failed();
    // The function answers just a list, so the log is where the failed save can be seen.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(take_expired_temp_bans(folder, 200).empty());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Operation not permitted (os error 1)"), std::string::npos) << log;
  }
  EXPECT_EQ(get_temp_bans(folder), (std::vector<TempBan>{{"Miner", 100}}));
  // With the file writable again, the next pass hands the ban back once and removes it.
  EXPECT_EQ(take_expired_temp_bans(folder, 200), (std::vector<TempBan>{{"Miner", 100}}));
  EXPECT_TRUE(get_temp_bans(folder).empty());
}

TEST_F(SettingsServerCommands, AccessorsForOtherSubsystems) {
  ASSERT_TRUE(set_server_game_type(folder, GameType::Rust).ok());
  EXPECT_EQ(read_server_game_type(folder), GameType::Rust);
  EXPECT_EQ(call("get_game_type").payload, "\"rust\"");
  // Unlike the version typed by hand, this one is stored untrimmed.
  ASSERT_TRUE(set_created_mc_version(folder, " 1.20 ").ok());
  EXPECT_EQ(read_created_mc_version(folder), " 1.20 ");
  // Storing a digest sets the time of the check and the list but does not switch the digest on; a
  // latest version that is absent is answered as null.
  store_update_digest(folder, 77, {{"a.jar", "A", std::nullopt}});
  EXPECT_EQ(
      call("get_update_digest_status").payload,
      R"({"enabled":false,"last_check_unix":77,"cached_updates":[{"filename":"a.jar","project_name":"A","latest_version":null}]})");
}

// ---- server identity

// SipHash-1-3 written out byte by byte from the algorithm's description, to check the library's.
uint64_t reference_siphash13(const std::string& msg) {
  // The shift count must lie between 1 and 63, because shifting a 64-bit value by 64 is undefined;
  // the counts used below are 13 to 32.
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  // One round, changing the four words in place. The order matters, since a step reads words that
  // earlier steps have just changed.
  auto sipround = [&] {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  };
  // Zeros fill up to one byte short of a multiple of eight, and the length takes that last byte.
  // "abc" with its 0xFF is 4 bytes: three zeros make 7, and the length byte 4 completes a single
  // word.
  std::string padded = msg;
  while (padded.size() % 8 != 7) padded.push_back('\0');
  // The length before padding, kept to its low eight bits: the folder of 200 letters with its 0xFF
  // gives 201, and a length of 256 would give 0.
  padded.push_back(static_cast<char>(msg.size() & 0xFF));
  for (size_t i = 0; i < padded.size(); i += 8) {
    uint64_t m = 0;
    // Going from the last byte to the first makes the first byte the lowest, whatever the
    // machine's byte order. The cast matters for bytes from 0x80 up, such as the closing 0xFF: as
    // a negative char it would be sign-extended and set all the higher bits.
    for (int k = 7; k >= 0; --k) m = (m << 8) | static_cast<unsigned char>(padded[i + k]);
    // The word goes into v3 before the round and into v0 after it. One round for a word is the 1
    // in SipHash-1-3.
    v3 ^= m;
    sipround();
    v0 ^= m;
  }
  // Marks the end of the message, so that the closing rounds differ from those over the words;
  // these three are the 3 in the name.
  v2 ^= 0xFF;
  sipround();
  sipround();
  sipround();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(SettingsServerId, HashOfTheFolderText) {
  // A fixed number, so that the check does not rest on the reference above alone.
  EXPECT_EQ(server_folder_hash("abc"), 0xef09e0f4895a251dULL);
  for (const std::string& f : std::vector<std::string>{"", "/srv/minecraft/survival", "/srv/minecraft/survival/",
                                                       "C:\\Servers\\A", "c:\\Servers\\A", std::string(200, 'x'),
                                                       "/home/\xC3\xA9l\xC3\xA8ve/srv 1"}) {  // path-check: text only
    // The library hashes the folder's text followed by one 0xFF byte.
    EXPECT_EQ(server_folder_hash(f), reference_siphash13(f + "\xff")) << f;
  }
  // The text is not normalized as a path: a trailing slash gives another hash although both name
  // the same directory.
  EXPECT_NE(server_folder_hash("/srv/a"), server_folder_hash("/srv/a/"));
}

TEST_F(SettingsServerCommands, ServerIdIsMadeOnceAndKept) {
  const uint64_t before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto first = call("get_server_id");
  ASSERT_TRUE(first.ok) << first.payload;
  // The answer is JSON text, so it is parsed to take off the quotes.
  const std::string id = Value::parse(first.payload).get<std::string>();
  // An id is the time of its making in milliseconds, a dash, and the folder's hash in hex.
  const size_t dash = id.find('-');
  ASSERT_NE(dash, std::string::npos);
  const uint64_t millis = std::stoull(id.substr(0, dash));
  EXPECT_GE(millis, before);
  // A minute of leeway, for a slow run.
  EXPECT_LE(millis, before + 60'000);
  // Sixteen hex digits for 64 bits, and the closing null.
  char hex[17];
  // Printed without leading zeros, so the part after the dash can be shorter than 16 digits.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reference_siphash13(folder + "\xff")));
  EXPECT_EQ(id.substr(dash + 1), hex);

  const ino_t inode = inode_of(file());
  EXPECT_EQ(call("get_server_id").payload, first.payload);
  EXPECT_EQ(inode_of(file()), inode);  // not rewritten
}

TEST_F(SettingsServerCommands, StoredServerIdsAreUsedAsTheyAre) {
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the command reads it. The second one truncates the file; its null counts as no id, so a
  // new one is made.
  std::ofstream(file()) << R"({"server_id": ""})";
  EXPECT_EQ(call("get_server_id").payload, "\"\"");
  std::ofstream(file()) << R"({"server_id": null})";
  EXPECT_NE(call("get_server_id").payload, "\"\"");
}

TEST_F(SettingsServerCommands, RacingFirstCallsAgreeOnOneId) {
  // Sized before the threads start: each writes its own element, so the vector is never moved and
  // needs no lock.
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < ids.size(); ++i)
    threads.emplace_back([&, i] {
      // The index is captured by value, as the loop goes on changing it; the rest is shared by
      // reference.
      auto id = get_server_id(app, folder);
      // A refusal is kept as text and reported after the join, so that its reason shows in the
      // failure.
      ids[i] = id ? *id : "refused: " + id.error();
    });
  for (auto& t : threads) t.join();
  for (const std::string& id : ids) EXPECT_FALSE(id.starts_with("refused: ")) << id;
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  // The id agreed on must also be the one in the file, or a later call would answer another.
  EXPECT_EQ(load_server_config(folder).server_id, ids[0]);
}

TEST_F(SettingsServerCommands, AnIdThatCannotBeSavedIsForgotten) {
  // Without the folder the save fails, and it does not make the folder itself.
  fs::remove_all(folder);
  auto a = call("get_server_id");
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "Couldn't save server's settings: No such file or directory (os error 2)");
  fs::create_directories(folder);
  EXPECT_FALSE(load_server_config(folder).server_id);
  auto b = call("get_server_id");
  ASSERT_TRUE(b.ok) << b.payload;
  // The second answer must match the file: an id remembered from the failed call and answered
  // without a save would leave the file without one.
  EXPECT_EQ(load_server_config(folder).server_id, Value::parse(b.payload).get<std::string>());
}

// ---- template fields

uint64_t sequence_of(const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); }

TEST_F(SettingsServerCommands, ApplyingTemplateFields) {
  ServerConfig before = load_server_config(folder);
  before.server_id = "keep-me";
  before.game_type = GameType::Rust;
  before.temp_bans = {{"x", 1}};
  before.seen_players = {"y"};
  before.duckdns_domain = "d";
  before.discord_webhook_url = "https://hook";
  // An old command that the template's list must replace: adding to the list would leave four
  // entries instead of three.
  before.scheduled_commands = {{"old", "say old", 1, true, 5}};
  ASSERT_TRUE(save_server_config(folder, before).ok());

  TemplateFields t;
  t.ram_mb = 6144;
  // A preset that the command would refuse; applying a template stores it as it is.
  t.jvm_flag_preset = "mystery";
  t.backup_enabled = true;
  t.backup_interval_hours = 0;
  t.max_backups = 3;
  t.restart_interval_hours = 0;
  // Stays 250, whereas the command would cap it at 100. The two zero intervals, on the other hand,
  // are raised to 1 as they are there.
  t.health_alert_threshold = 250;
  for (int i = 0; i < 3; ++i)
    t.scheduled_commands.push_back({"c" + std::to_string(i), "say " + std::to_string(i), 2, true, 99});
  AutomationRule rule;
  rule.id = "r";
  rule.trigger = "t";
  rule.enabled = true;
  rule.last_run_unix = 5;
  rule.actions = {{"command", "say x", std::nullopt}};
  // The same rule twice, under one id, to show that each copy is given an id of its own.
  t.automation_rules = {rule, rule};

  ASSERT_TRUE(apply_template_fields(folder, t).ok());
  ServerConfig after = load_server_config(folder);
  EXPECT_EQ(after.ram_mb, 6144u);
  EXPECT_EQ(after.jvm_flag_preset, "mystery");
  EXPECT_EQ(after.backup_interval_hours, 1u);
  EXPECT_EQ(after.restart_interval_hours, 1u);
  EXPECT_EQ(after.health_alert_threshold, 250u);
  EXPECT_EQ(after.max_backups, 3u);
  // ASSERT, because the checks below index into these lists.
  ASSERT_EQ(after.scheduled_commands.size(), 3u);
  ASSERT_EQ(after.automation_rules.size(), 2u);
  // The first number drawn; the others are counted from it. Commands draw before rules, so they
  // get n to n + 2 and the two rules n + 3 and n + 4.
  const uint64_t n = sequence_of(after.scheduled_commands[0].id);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(sequence_of(after.scheduled_commands[i].id), n + i);
    EXPECT_EQ(after.scheduled_commands[i].command, t.scheduled_commands[i].command);
    // The template's last run of 99 belongs to another server's history and is not carried over.
    EXPECT_FALSE(after.scheduled_commands[i].last_run_unix);
  }
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(sequence_of(after.automation_rules[i].id), n + 3 + i);
    EXPECT_FALSE(after.automation_rules[i].last_run_unix);
    EXPECT_EQ(after.automation_rules[i].actions, rule.actions);
  }
  // What the template does not carry stays.
  EXPECT_EQ(after.server_id, "keep-me");
  EXPECT_EQ(after.game_type, GameType::Rust);
  EXPECT_EQ(after.temp_bans, before.temp_bans);
  EXPECT_EQ(after.seen_players, before.seen_players);
  EXPECT_EQ(after.duckdns_domain, "d");
  EXPECT_EQ(after.discord_webhook_url, "https://hook");

  // Applied again: all new ids; read back out, the fields come as stored.
  ASSERT_TRUE(apply_template_fields(folder, t).ok());
  TemplateFields out = template_fields_from_config(folder);
  // n + 4 was the last number of the first round, so anything above it is newly drawn.
  EXPECT_GT(sequence_of(out.scheduled_commands[0].id), n + 4);
  EXPECT_EQ(out.ram_mb, 6144u);
  EXPECT_EQ(out.health_alert_threshold, 250u);

  // Empty lists clear the server's and draw no numbers.
  TemplateFields empty = t;
  empty.scheduled_commands.clear();
  empty.automation_rules.clear();
  // Takes a number before the call and another after it: a difference of exactly one shows that
  // the call drew none.
  const uint64_t next = sequence_of(next_record_id());
  ASSERT_TRUE(apply_template_fields(folder, empty).ok());
  EXPECT_TRUE(load_server_config(folder).scheduled_commands.empty());
  EXPECT_EQ(sequence_of(next_record_id()), next + 1);
}

}  // namespace
}  // namespace kw
