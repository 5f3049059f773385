// The per-server configuration file: defaults, reading rules, the written form, unreadable files
// set aside, DNS tokens moved out of old files, and the per-folder lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "dynamic_dns/dns_settings.h"
#include "lib/app.h"
#include "player_history/seen_players.h"
#include "player_lists/temp_bans.h"
#include "settings/credentials.h"
#include "settings/server_config.h"
#include "settings/server_identity.h"
#include "settings/server_settings.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Files in `dir` whose names start with `prefix`.
std::vector<fs::path> files_starting(const fs::path& dir, const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  return out;
}

const char* const kDefaultText = R"({
  "ram_mb": 2048,
  "backup_enabled": false,
  "backup_interval_hours": 24,
  "last_backup_unix": null,
  "restart_enabled": false,
  "restart_interval_hours": 24,
  "last_restart_unix": null,
  "jvm_flag_preset": "default",
  "upnp_port": null,
  "upnp_protocol": "BOTH",
  "upnp_description": "Kettleway Minecraft Server",
  "upnp_enabled": false,
  "created_mc_version": null,
  "custom_domain": null,
  "duckdns_domain": null,
  "duckdns_token": null,
  "duckdns_enabled": false,
  "duckdns_last_update_unix": null,
  "cf_api_token": null,
  "cf_root_domain": null,
  "cf_record_name": null,
  "cf_enabled": false,
  "cf_last_update_unix": null,
  "scheduled_commands": [],
  "secondary_backup_dir": null,
  "cloud_backup_enabled": false,
  "cloud_backup_endpoint": null,
  "cloud_backup_region": null,
  "cloud_backup_bucket": null,
  "cloud_backup_access_key_id": null,
  "discord_webhook_url": null,
  "webhook_format": null,
  "max_backups": null,
  "server_id": null,
  "farlink_enabled": false,
  "temp_bans": [],
  "automation_rules": [],
  "manual_mc_version": null,
  "seen_players": [],
  "docker_enabled": false,
  "game_type": "minecraft",
  "health_alert_threshold": null,
  "update_digest_enabled": false,
  "last_update_digest_check_unix": null,
  "update_digest_cache": []
})";

struct SettingsConfigFile : ::testing::Test {
  test::TempDir dir;
  std::string folder() const { return dir.path().string(); }
  fs::path file() const { return dir.path() / "kettleway-server-config.json"; }
};

TEST_F(SettingsConfigFile, NoFileGivesDefaultsAndASaveWritesAll45KeysInOrder) {
  EXPECT_EQ(load_server_config(folder()), default_server_config());
  EXPECT_FALSE(fs::exists(file()));  // loading never creates the file
  ASSERT_TRUE(save_server_config(folder(), default_server_config()).ok());
  EXPECT_EQ(read_file(file()), kDefaultText);
}

TEST_F(SettingsConfigFile, ReadsWhatItCanAndGivesDefaultsForTheRest) {
  struct Case {
    const char* text;
    ServerConfig expected;
  };
  ServerConfig ram4096;
  ram4096.ram_mb = 4096;
  ServerConfig port_max;
  port_max.upnp_port = 65535;
  ServerConfig backups_max;
  backups_max.max_backups = 4294967295u;
  ServerConfig rust;
  rust.game_type = GameType::Rust;
  ServerConfig listed;
  listed.temp_bans = {{"Builder", 5}};
  listed.seen_players = {"a", "b"};
  listed.scheduled_commands = {{"1-0", "say hi", 2, true, std::nullopt}};
  const Case cases[] = {
      {"{}", {}},
      {"[]", {}},
      {R"({"ram_mb": 4096})", ram4096},
      {"[4096]", ram4096},
      {"{\"ram_mb\": 4096}\n\t \r\n", ram4096},
      {R"({"RAM_MB": 1, "ram_mb": 4096, "extra": {"deep": [1, null, {}]}})", ram4096},
      {R"({"last_backup_unix": null})", {}},
      {R"({"upnp_port": 65535})", port_max},
      {R"({"max_backups": 4294967295})", backups_max},
      {R"({"game_type": "rust"})", rust},
      {R"({"game_type": {"rust": null}})", rust},
      {R"({"temp_bans": [{"player": "Builder", "unban_at_unix": 5}], "seen_players": ["a", "b"],
           "scheduled_commands": [["1-0", "say hi", 2, true]]})",
       listed},
  };
  for (const auto& c : cases) {
    write_file(file(), c.text);
    EXPECT_EQ(load_server_config(folder()), c.expected) << c.text;
    EXPECT_TRUE(fs::exists(file())) << c.text;
  }
}

// Every one of these fails the reading: the load gives the whole default record, the file is set
// aside under a new name (not overwritten by a later save), and one line goes to standard error.
TEST_F(SettingsConfigFile, UnreadableFilesAreSetAsideNotOverwritten) {
  const std::string deep = std::string(128, '[') + std::string(128, ']');
  std::string array46 = "[";
  for (int i = 0; i < 46; ++i) array46 += i ? ",null" : "2048";
  array46 += "]";
  const std::string cases[] = {
      "",
      "   ",
      R"({"ram_mb": null, "upnp_enabled": true})",
      R"({"ram_mb": -1})",
      R"({"ram_mb": 2048.5})",
      R"({"ram_mb": "2048"})",
      R"({"upnp_port": 65536})",
      R"({"max_backups": 4294967296})",
      R"({"ram_mb": 1, "ram_mb": 1})",
      R"({"ram_mb": 1} x)",
      R"({"ram_mb": 1)",
      R"({"temp_bans": [{"player": "x"}]})",
      R"({"game_type": "Rust"})",
      R"({"upnp_enabled": true, "custom_domain": "a)"
      "\xff"
      R"("})",
      R"("a string")",
      "null",
      array46,
      deep,
  };
  for (const auto& text : cases) {
    test::TempDir d;
    const fs::path f = d.path() / "kettleway-server-config.json";
    write_file(f, text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_server_config(d.path().string()), default_server_config()) << text;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("moved it aside"), std::string::npos) << err;

    auto aside = files_starting(d.path(), "kettleway-server-config.json.unreadable-");
    ASSERT_EQ(aside.size(), 1u) << text;
    EXPECT_EQ(read_file(aside[0]), text);
    EXPECT_FALSE(fs::exists(f));
    ASSERT_TRUE(set_server_ram_mb(d.path().string(), 3000).ok());
    EXPECT_EQ(read_file(aside[0]), text);
    EXPECT_EQ(load_server_config(d.path().string()).ram_mb, 3000u);
  }
}

TEST_F(SettingsConfigFile, ASecondUnreadableFileDoesNotReplaceTheFirst) {
  testing::internal::CaptureStderr();
  write_file(file(), "first");
  load_server_config(folder());
  write_file(file(), "second");
  load_server_config(folder());
  testing::internal::GetCapturedStderr();
  auto aside = files_starting(dir.path(), "kettleway-server-config.json.unreadable-");
  ASSERT_EQ(aside.size(), 2u);
  std::set<std::string> contents{read_file(aside[0]), read_file(aside[1])};
  EXPECT_EQ(contents, (std::set<std::string>{"first", "second"}));
}

// A record whose file the next load would refuse is never written: the file on disk stays, with
// its server id and settings. A file of exactly the read limit is still written and read back.
TEST_F(SettingsConfigFile, AChangePastTheReadLimitIsRefusedAndTheFileKept) {
  test::TempDir data;
  App app{AppOptions{data.path(), true, 1}};
  const Result<std::string> id = get_server_id(app, folder());
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(update_server_config(folder(), [](ServerConfig& c) { c.cloud_backup_enabled = true; }).ok());
  ServerConfig c = load_server_config(folder());
  c.discord_webhook_url = "";
  const size_t base = json::to_indented(c).size();

  c.discord_webhook_url = std::string(kMaxWholeFileBytes - base, 'a');
  ASSERT_TRUE(save_server_config(folder(), c).ok());
  EXPECT_EQ(fs::file_size(file()), kMaxWholeFileBytes);
  EXPECT_EQ(load_server_config(folder()), c);

  const std::string before = read_file(file());
  Status s = update_server_config(folder(), [](ServerConfig& cfg) { *cfg.discord_webhook_url += "a"; });
  ASSERT_FALSE(s.ok());
  EXPECT_NE(s.error().find("larger than 8 MB"), std::string::npos) << s.error();
  EXPECT_EQ(read_file(file()), before);
  const ServerConfig back = load_server_config(folder());
  EXPECT_EQ(back.server_id, *id);
  EXPECT_TRUE(back.cloud_backup_enabled);
  EXPECT_TRUE(files_starting(dir.path(), "kettleway-server-config.json.unreadable-").empty());
  EXPECT_TRUE(files_starting(dir.path(), ".kettleway-server-config.json.tmp").empty());
}

TEST_F(SettingsConfigFile, SaveAndLoadRoundTripAndUnknownKeysAreDropped) {
  write_file(file(), R"({"ram_mb": 1, "not_a_field": [1, 2]})");
  ServerConfig c = load_server_config(folder());
  c.ram_mb = 8192;
  c.custom_domain = "play.example.org";
  c.upnp_port = 25565;
  c.max_backups = 7;
  c.seen_players = {"Éa", "line\nbreak \"quoted\""};
  c.temp_bans = {{"Miner", 10}, {"Builder", 20}};
  c.update_digest_cache = {{"a.jar", std::nullopt, "1.2"}};
  AutomationRule rule;
  rule.id = "9-1";
  rule.trigger = "player_join";
  rule.actions = {{"command", "say hi", std::nullopt}};
  rule.enabled = true;
  rule.condition = AutomationCondition{"tps_below", 5.0, std::nullopt, std::nullopt};
  c.automation_rules = {rule};
  c.game_type = GameType::Rust;
  ASSERT_TRUE(save_server_config(folder(), c).ok());
  EXPECT_EQ(load_server_config(folder()), c);
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("not_a_field"), std::string::npos);
  EXPECT_NE(text.find("\"value\": 5.0"), std::string::npos);
  EXPECT_NE(text.find("\"line\\nbreak \\\"quoted\\\"\""), std::string::npos);
  // Written whole through a temporary file that does not stay behind.
  EXPECT_TRUE(files_starting(dir.path(), ".kettleway-server-config.json.tmp").empty());
}

TEST_F(SettingsConfigFile, SaveFailsWithTheSystemTextWhenTheFolderIsMissing) {
  Status s = save_server_config((dir.path() / "gone").string(), default_server_config());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Couldn't save gone's settings: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir.path() / "gone"));
}

// The file holds the Discord webhook address (its token lets anyone post as the server): only its
// owner reads it, made new or replaced.
TEST_F(SettingsConfigFile, TheFileIsReadableByItsOwnerOnly) {
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  ASSERT_TRUE(save_server_config(folder(), default_server_config()).ok());
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, owner_only);
  fs::permissions(file(), owner_only | fs::perms::group_read | fs::perms::others_read);
  ASSERT_TRUE(set_server_ram_mb(folder(), 1).ok());
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, owner_only);
}

// Many threads changing one server at once, through two spellings of its folder: no change is
// lost, because every load-change-save holds the folder's lock.
TEST_F(SettingsConfigFile, ConcurrentSettersLoseNoUpdate) {
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string f = t % 2 ? folder() + "/" : folder();
      for (int i = 0; i < kEach; ++i) {
        const std::string name = "p" + std::to_string(t) + "_" + std::to_string(i);
        ASSERT_TRUE(add_temp_ban(f, name, i).ok());
        ASSERT_TRUE(record_player_seen(f, name).ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  ServerConfig c = load_server_config(folder());
  EXPECT_EQ(c.temp_bans.size(), size_t(kThreads * kEach));
  EXPECT_EQ(c.seen_players.size(), size_t(kThreads * kEach));
}

// Files written before the DNS tokens moved to the credential store: the first load moves them
// there and rewrites the file without them; the getters still answer them.
TEST_F(SettingsConfigFile, OldDnsTokensMoveIntoTheCredentialStore) {
  App app{AppOptions{dir.path() / "data", true, 1}};
  credentials(app);  // the process's store is now the in-memory one
  write_file(file(), R"({"duckdns_domain": "me", "duckdns_token": "duck-secret", "duckdns_enabled": true,
                         "cf_api_token": "cf-secret", "cf_root_domain": "example.org", "ram_mb": 1000})");
  ServerConfig c = load_server_config(folder());
  EXPECT_FALSE(c.duckdns_token);
  EXPECT_FALSE(c.cf_api_token);
  ASSERT_TRUE(c.server_id);
  EXPECT_EQ(c.ram_mb, 1000u);
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  EXPECT_NE(text.find("\"duckdns_token\": null"), std::string::npos);
  EXPECT_EQ(*duckdns_token_entry(*c.server_id).get(app).value(), "duck-secret");
  EXPECT_EQ(get_duckdns_settings(app, folder()).token, "duck-secret");
  EXPECT_EQ(get_cloudflare_settings(app, folder()).api_token, "cf-secret");
  EXPECT_EQ(*get_cloudflare_api_token(app, folder()).value(), "cf-secret");
}

// A record that carries tokens when it is saved (one loaded while the credential store was out of
// reach) leaves them out of the file and puts each into the store, under the id the file is given.
TEST_F(SettingsConfigFile, SavedDnsTokensGoToTheCredentialStoreNotTheFile) {
  App app{AppOptions{dir.path() / "data", true, 1}};
  credentials(app);  // the process's store is now the in-memory one
  ServerConfig c = default_server_config();
  c.duckdns_domain = "me";
  c.duckdns_token = "duck-secret";
  c.cf_api_token = "cf-secret";
  ASSERT_TRUE(save_server_config(folder(), c).ok());
  const std::string text = read_file(file());
  EXPECT_EQ(text.find("secret"), std::string::npos) << text;

  const ServerConfig saved = load_server_config(folder());
  ASSERT_TRUE(saved.server_id);
  EXPECT_EQ(saved.duckdns_domain, "me");
  EXPECT_EQ(*duckdns_token_entry(*saved.server_id).get(app).value(), "duck-secret");
  EXPECT_EQ(*cloudflare_api_token_entry(*saved.server_id).get(app).value(), "cf-secret");
}

}  // namespace
}  // namespace kw
