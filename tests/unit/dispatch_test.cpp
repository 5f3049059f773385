// The command table, the dispatcher's name matching, argument reading and answering.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "app/command_registry.h"
#include "binding/invoke.h"
#include "records/replies.h"
#include "support/call.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

// The totals are pinned exactly, so adding, removing or reclassifying a command needs the matching
// number changed here. With 214 commands, 148 synchronous ones leave 66 in another mode, and 201
// page ones leave 13 without the page flag.
TEST(CommandTable, HoldsTheWholeSetWithItsModes) {
  auto specs = command_specs();
  ASSERT_EQ(specs.size(), 214u);
  std::set<std::string> names;
  int sync = 0, page = 0;
  for (const auto& s : specs) {
    std::string n = s.name;
    // insert reports false in second when the name is already in the set, so a duplicate fails
    // here under its own name even if the total still comes out at 214.
    EXPECT_TRUE(names.insert(n).second) << n;
    // Names are 7 to 32 characters long, and lengths 9 and 10 do not occur.
    // UnknownNamesAreNotFound probes around these limits with names of 6, 9, 10 and 33 characters,
    // so a new command outside the limits touches both tests.
    EXPECT_GE(n.size(), 7u) << n;
    EXPECT_LE(n.size(), 32u) << n;
    EXPECT_FALSE(n.size() == 9 || n.size() == 10) << n;
    sync += s.mode == RunMode::Sync;
    page += s.page;
  }
  EXPECT_EQ(sync, 148);
  EXPECT_EQ(page, 201);
}

// Which commands have bodies. Each later module that binds commands extends this list.
TEST(CommandTable, BoundCommands) {
  // This is the registry the program itself uses, unlike the small one that test_registry builds
  // further down.
  auto bound = command_registry().bound_names();
  std::vector<std::string> expected = {
      // server process supervision
      "start_server", "stop_server", "restart_server", "send_server_command", "get_server_stats",
      "get_server_started_at", "is_server_running", "is_restarting", "get_server_run_state", "consume_remote_stop",
      "get_console_capture", "read_server_log", "get_system_specs", "get_total_system_memory_mb", "get_platform",
      "find_port_clash", "get_docker_enabled", "set_docker_enabled", "is_docker_available",
      // settings
      "get_known_servers", "get_saved_server_folder", "set_saved_server_folder", "remove_known_server",
      "rename_server_folder", "delete_server", "get_server_info", "get_active_game", "set_active_game",
      "get_ai_provider", "set_ai_provider", "get_openrouter_model", "set_openrouter_model", "get_api_key",
      "save_api_key", "clear_api_key", "get_openrouter_key", "save_openrouter_key", "clear_openrouter_key",
      "get_device_token", "save_device_token", "clear_device_token", "get_server_ram_mb", "set_server_ram_mb",
      "get_jvm_flag_preset", "set_jvm_flag_preset", "get_game_type", "get_restart_settings", "set_restart_settings",
      "get_health_alert_threshold", "set_health_alert_threshold", "get_update_digest_status",
      "set_update_digest_enabled", "get_upnp_settings", "set_upnp_settings", "get_custom_domain", "set_custom_domain",
      "get_duckdns_settings", "set_duckdns_settings", "get_cloudflare_settings", "set_cloudflare_settings",
      "get_farlink_enabled", "set_farlink_enabled", "get_manual_mc_version", "set_manual_mc_version", "get_server_id",
      "record_player_seen", "has_player_joined_before", "get_temp_bans", "add_temp_ban",
      // rcon
      "get_rcon_status", "regenerate_rcon_password", "retry_keyring",
      // monitoring
      "get_server_ping", "scan_server_logs", "report_crash", "get_metrics_history", "get_player_history",
      "record_player_session", "read_whitelist", "read_ops", "read_banned_players", "get_luckperms_info",
      // backups, server files, properties and configuration history
      "get_backup_settings", "set_backup_settings", "create_backup", "list_backups", "get_backup_info",
      "restore_backup", "delete_backup", "create_snapshot", "list_snapshots", "restore_snapshot",
      "take_rolled_back_restores", "get_secondary_backup_dir", "set_secondary_backup_dir", "get_cloud_backup_settings",
      "set_cloud_backup_settings", "has_s3_secret_key", "save_s3_secret_key", "clear_s3_secret_key",
      "list_config_revisions", "diff_config_revision", "revert_config_revision", "build_config_index",
      "get_server_properties", "set_server_properties", "list_server_files", "add_server_files", "remove_server_file",
      "rename_server_file", "read_server_file_text", "write_server_file_text", "extract_server_zip",
      "list_plugin_configs", "list_server_folders", "create_server_folder", "write_server_icon", "get_world_info",
      "get_live_map_info", "write_text_file",
      // server creation
      "fetch_vanilla_versions", "fetch_paper_versions", "fetch_fabric_game_versions", "fetch_forge_game_versions",
      "fetch_neoforge_game_versions", "resolve_vanilla_download", "resolve_paper_download", "resolve_fabric_download",
      "resolve_forge_download", "resolve_neoforge_download", "create_server", "create_rust_server", "clone_server",
      "scan_existing_install", "import_existing_server", "list_config_templates", "save_config_template",
      "apply_config_template", "delete_config_template", "build_recipe", "export_recipe", "import_recipe",
      "apply_recipe_to_new_server",
      // networking
      "get_public_ip", "check_port_listening", "check_server_port_open", "discover_upnp_gateway",
      "add_upnp_port_mapping", "remove_upnp_port_mapping", "is_admin", "relaunch_elevated", "add_firewall_rule",
      "remove_firewall_rule", "update_duckdns_now", "update_cloudflare_now",
      // mods and plugins
      "search_modrinth_projects", "get_trending_modrinth_projects", "search_modrinth_modpacks",
      "get_modrinth_project_versions", "get_modrinth_modpack_versions", "get_modrinth_project_details",
      "install_modrinth_project", "install_modrinth_project_version", "install_modrinth_modpack",
      "check_plugin_updates", "update_plugin", "check_mod_compatibility", "check_single_mod_compatibility",
      // automation, webhooks and the local API
      "get_automation_rules", "add_automation_rule", "update_automation_rule", "set_automation_rule_enabled",
      "remove_automation_rule", "record_automation_rule_run", "list_fleet_automation_rules",
      "create_fleet_automation_rule", "delete_fleet_automation_rule", "get_scheduled_commands", "add_scheduled_command",
      "set_scheduled_command_enabled", "remove_scheduled_command", "get_discord_webhook_url", "set_discord_webhook_url",
      "get_webhook_format", "set_webhook_format", "send_discord_notification", "send_rule_webhook",
      "send_discord_test_message", "test_webhook", "get_local_api_key", "regenerate_local_api_key",
      "get_local_api_port",
      // vendor account and remote relay
      "get_logged_in_email", "set_logged_in_email", "get_display_name", "device_login", "log_out", "get_relay_status",
      "report_farlink_status_now", "take_farlink_migration_notice", "list_invites", "create_invite", "revoke_invite",
      "dismiss_whitelist_request", "verify_minecraft_username", "list_server_admins", "invite_server_admin",
      "update_server_admin_permissions", "revoke_server_admin",
      // the AI assistant
      "generate_config", "generate_plugin", "analyze_log", "rescan_server_context", "write_generated_file"};
  // Sorting both lists takes the order of binding out of the comparison, so the list above can
  // stay grouped by module. Duplicates survive the sort, so a name listed or bound twice fails
  // just as a missing or surplus one does.
  std::sort(bound.begin(), bound.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(bound, expected);
}

// dir is declared before app, so the folder exists when app takes its path and is removed after
// app has been destroyed. GoogleTest builds a new fixture for each test, so no test sees another's
// app or folder, though the globals written by the bodies below are shared.
struct Fixture : ::testing::Test {
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2}};
};

using Dispatch = Fixture;

// A name must match a command byte for byte: nothing is trimmed, case-folded or completed from a
// prefix.
TEST_F(Dispatch, UnknownNamesAreNotFound) {
  // The near misses differ from real commands in case, spaces, separators or length: get_server is
  // a prefix of get_server_info, and get_server_infos is one letter longer. The last name is the
  // 12 characters of get_platform plus a NUL, with the length 13 given explicitly; a comparison
  // that stopped at the NUL would wrongly accept it.
  const std::vector<std::string> names = {"Get_platform",
                                          " get_platform",
                                          "get_platform ",
                                          "get-platform",
                                          "getPlatform",
                                          "get_server",
                                          "get_server_infos",
                                          "",
                                          "abcdef",
                                          "get_teams",
                                          "list_teams",
                                          std::string(33, 'a'),
                                          std::string("get_platform\0", 13)};
  for (const auto& name : names) {
    auto a = test::call(app, command_registry(), name, {{"folder", "/x"}});
    EXPECT_FALSE(a.ok) << name;
    // The refusal repeats the name exactly as it was sent, spaces and the embedded NUL included.
    EXPECT_EQ(a.payload, "Command " + name + " not found");
  }
}

TEST_F(Dispatch, BoundSyncCommandsAnswer) {
  auto a = test::call(app, command_registry(), "get_platform");
  EXPECT_TRUE(a.ok);
  // The payload is JSON text, so a string answer carries its own quotes. The expected value ties
  // this test to Linux.
  EXPECT_EQ(a.payload, "\"linux\"");
  // Keys named app and state are sent with values of unfitting types, and the call must succeed in
  // spite of them.
  auto m = test::call(app, command_registry(), "get_total_system_memory_mb", {{"app", 1}, {"state", "x"}});
  ASSERT_TRUE(m.ok) << m.payload;
  EXPECT_GT(std::stoull(m.payload), 0u);
}

// Bodies with the argument shapes of real commands, bound in a registry of their own.
Result<std::vector<BackupEntry>> list_backups_body(App&, std::string folder) {
  // The folder text is the switch for the failure path: "/fail" gives an error whose text must
  // reach the caller unchanged, while other folders give an empty list, answered as "[]".
  if (folder == "/fail") return err("Body failed: boom");
  return std::vector<BackupEntry>{};
}
// Comparing with 65535, the largest uint16_t, shows that the top of the range arrives intact:
// 65535 answers true and 0 answers false.
Result<bool> port_body(uint16_t port) { return port == 65535; }
// Both calls made to this body carry a bad argument, so what matters is its signature: three
// parameters of different types, read in this order.
Status restart_body(std::string folder, bool enabled, uint64_t hours) { return ok(); }
std::vector<uint8_t> last_bytes;
// The body keeps the bytes it was given in last_bytes, so the test can compare them with what it
// sent once the call has been answered.
Status icon_body(std::string folder, std::vector<uint8_t> bytes) {
  last_bytes = bytes;
  return ok();
}
std::atomic<int> login_calls{0};
// The answer tells an absent code from an empty one: no value gives "none", an empty text gives
// "code:". The email "throw" raises an exception inside the coroutine, which lets a test see how a
// fault in a running task is turned into an answer.
Task<Result<std::string>> login_body(std::string email, std::string password, std::optional<std::string> totp) {
  login_calls++;
  if (email == "throw") throw std::runtime_error("exploded");
  co_return totp ? "code:" + *totp : std::string("none");
}
// App& and ServerState& are supplied by the binding and not read from the call, so folder is the
// first argument that can be refused.
Task<Status> start_body(App&, ServerState&, std::string folder) { co_return ok(); }

CommandRegistry test_registry() {
  CommandRegistry r;
  // any_owner lifts the rule that a command is bound from its owner's commands.cpp, which this
  // test file could not meet.
  auto b = CommandBinder::any_owner(r);
  bind_command<&list_backups_body>(b, "list_backups");
  bind_command<&port_body>(b, "check_port_listening");
  bind_command<&restart_body>(b, "set_restart_settings");
  bind_command<&icon_body>(b, "write_server_icon");
  bind_command<&login_body>(b, "device_login");
  bind_command<&start_body>(b, "start_server");
  return r;
}

TEST_F(Dispatch, ArgumentErrors) {
  const auto reg = test_registry();
  // Arguments are read in order and the first refusal is the answer: set_restart_settings without
  // a folder and with a bad enabled reports folder. Values are not converted: 8080.0 is refused as
  // a u16 although it is whole, and the text "true" is no boolean. 70000 and 256 lie beyond the
  // largest u16 and u8, 65535 and 255. An empty array counts as having no keys.
  struct Case {
    const char* name;
    // nlohmann::json turns a braced list of pairs that start with a string into an object, and
    // other lists into arrays. So {{"folder", 5}} is an object, while {1, 256} stays an array of
    // bytes.
    nlohmann::json args;
    const char* expected;
  } cases[] = {
      {"list_backups", nlohmann::json::object(),
       "invalid args `folder` for command `list_backups`: command list_backups missing required key folder"},
      {"list_backups",
       {{"folder", 5}},
       "invalid args `folder` for command `list_backups`: invalid type: integer `5`, expected a string"},
      {"list_backups", nlohmann::json::array(),
       "invalid args `folder` for command `list_backups`: command list_backups missing required key folder"},
      {"check_port_listening",
       {{"port", 70000}},
       "invalid args `port` for command `check_port_listening`: invalid value: integer `70000`, expected u16"},
      {"check_port_listening",
       {{"port", -1}},
       "invalid args `port` for command `check_port_listening`: invalid value: integer `-1`, expected u16"},
      {"check_port_listening",
       {{"port", 8080.0}},
       "invalid args `port` for command `check_port_listening`: invalid type: floating point `8080.0`, expected u16"},
      {"set_restart_settings",
       {{"folder", "/s"}, {"enabled", "true"}, {"intervalHours", 1}},
       "invalid args `enabled` for command `set_restart_settings`: invalid type: string \"true\", expected a boolean"},
      {"set_restart_settings",
       {{"enabled", "true"}},
       "invalid args `folder` for command `set_restart_settings`: command set_restart_settings missing required key "
       "folder"},
      {"write_server_icon",
       {{"folder", "/s"}, {"bytes", {1, 256}}},
       "invalid args `bytes` for command `write_server_icon`: invalid value: integer `256`, expected u8"},
      {"device_login",
       {{"email", "e"}, {"password", "p"}, {"totpCode", 7}},
       "invalid args `totpCode` for command `device_login`: invalid type: integer `7`, expected a string"},
      {"start_server",
       {{"folder", nullptr}},
       "invalid args `folder` for command `start_server`: invalid type: null, expected a string"},
  };
  for (const auto& c : cases) {
    auto a = test::call(app, reg, c.name, c.args);
    EXPECT_FALSE(a.ok) << c.name << " " << c.args.dump();
    EXPECT_EQ(a.payload, c.expected);
  }
}

TEST_F(Dispatch, ReadsValuesAndAnswers) {
  const auto reg = test_registry();
  EXPECT_EQ(test::call(app, reg, "check_port_listening", {{"port", 65535}}).payload, "true");
  EXPECT_EQ(test::call(app, reg, "check_port_listening", {{"port", 0}}).payload, "false");
  // Unknown keys are ignored, and so is a key called app, even though the body has an App&
  // parameter.
  auto extra = test::call(app, reg, "list_backups", {{"zzz", 1}, {"folder", "/"}, {"app", 3}});
  EXPECT_TRUE(extra.ok);
  EXPECT_EQ(extra.payload, "[]");
  // An error returned by the body is passed on as it stands, without the "invalid args" prefix
  // that argument errors get.
  auto body_err = test::call(app, reg, "list_backups", {{"folder", "/fail"}});
  EXPECT_FALSE(body_err.ok);
  EXPECT_EQ(body_err.payload, "Body failed: boom");
  EXPECT_TRUE(test::call(app, reg, "write_server_icon", {{"folder", "/s"}, {"bytes", {137, 80}}}).ok);
  EXPECT_EQ(last_bytes, (std::vector<uint8_t>{137, 80}));
  // An optional argument: absent and null are none, the empty text is a value.
  EXPECT_EQ(test::call(app, reg, "device_login", {{"email", "e"}, {"password", "p"}}).payload, "\"none\"");
  EXPECT_EQ(test::call(app, reg, "device_login", {{"email", "e"}, {"password", "p"}, {"totpCode", nullptr}}).payload,
            "\"none\"");
  EXPECT_EQ(test::call(app, reg, "device_login", {{"email", "e"}, {"password", "p"}, {"totpCode", ""}}).payload,
            "\"code:\"");
}

// A body taking its trailing arguments as one record, read from the call's own keys.
struct UpnpCall {
  using FromCallKeys = void;
  std::optional<uint16_t> port;
  std::string protocol;
  std::string description;
  bool enabled = false;
};
// The field names double as the call's keys, and their order must follow the table's arguments
// after folder: port, protocol, description, enabled.
KW_RECORD(UpnpCall, "UpnpCall", KW_OPTIONAL_DEFAULT_NONE(port), KW_REQUIRED(protocol), KW_REQUIRED(description),
          KW_REQUIRED(enabled));
// Trace of the last call that reached upnp_body. An empty text after a refused call shows that the
// body did not run, provided it was cleared beforehand.
std::string upnp_seen;
Status upnp_body(App&, std::string folder, UpnpCall c) {
  // Joins the values with bars, for example "/s|25565|TCP|d|on", so one comparison covers the
  // folder and the whole record.
  upnp_seen = folder + "|" + (c.port ? std::to_string(*c.port) : "none") + "|" + c.protocol + "|" + c.description +
              "|" + (c.enabled ? "on" : "off");
  return ok();
}

TEST_F(Dispatch, ReadsARecordFromTheCallsRemainingKeys) {
  CommandRegistry reg;
  bind_command<&upnp_body>(CommandBinder::any_owner(reg), "set_upnp_settings");
  // The record's fields sit beside folder at the top level of the call. The variants below are
  // copies of this call with one thing changed.
  const nlohmann::json full = {
      {"folder", "/s"}, {"port", 25565}, {"protocol", "TCP"}, {"description", "d"}, {"enabled", true}};
  auto a = test::call(app, reg, "set_upnp_settings", full);
  ASSERT_TRUE(a.ok) << a.payload;
  EXPECT_EQ(upnp_seen, "/s|25565|TCP|d|on");
  // An optional field absent or null is none, as an optional parameter would be.
  auto without_port = full;
  without_port.erase("port");
  ASSERT_TRUE(test::call(app, reg, "set_upnp_settings", without_port).ok);
  EXPECT_EQ(upnp_seen, "/s|none|TCP|d|on");
  auto null_port = full;
  null_port["port"] = nullptr;
  ASSERT_TRUE(test::call(app, reg, "set_upnp_settings", null_port).ok);
  EXPECT_EQ(upnp_seen, "/s|none|TCP|d|on");

  // A field's refusal names its key; text fields pass the plain-text check.
  auto no_protocol = full;
  no_protocol.erase("protocol");
  auto bad_port = full;
  bad_port["port"] = 70000;
  auto nul_description = full;
  // The explicit length 3 keeps the NUL and the b; built from the literal alone, the text would
  // end at the NUL and be a plain "a".
  nul_description["description"] = std::string("a\0b", 3);
  // A record wrapped in a key of its own is not looked into. The missing port passes because it is
  // optional, so protocol is the first field to be refused.
  auto nested = nlohmann::json{{"folder", "/s"}, {"settings", full}};
  const std::pair<nlohmann::json, std::string> cases[] = {
      {no_protocol,
       "invalid args `protocol` for command `set_upnp_settings`: command set_upnp_settings missing required key "
       "protocol"},
      {bad_port, "invalid args `port` for command `set_upnp_settings`: invalid value: integer `70000`, expected u16"},
      {nul_description, "The text can't contain a NUL character."},
      {nested,
       "invalid args `protocol` for command `set_upnp_settings`: command set_upnp_settings missing required key "
       "protocol"},
  };
  for (const auto& [args, expected] : cases) {
    // Without this, the text left by the successful calls above would still be there and the check
    // at the end of the loop would fail.
    upnp_seen.clear();
    auto r = test::call(app, reg, "set_upnp_settings", args);
    EXPECT_FALSE(r.ok) << args.dump();
    EXPECT_EQ(r.payload, expected);
    EXPECT_EQ(upnp_seen, "");
  }
}

// Neither kind of body runs on the caller's thread (the window's main thread): the dispatcher
// returns, and the answer comes from the runtime.
std::thread::id body_thread;
Status where_body(std::string) {
  // Written on whichever thread runs the body. The tests read it after the answer has arrived,
  // when the body has finished.
  body_thread = std::this_thread::get_id();
  return ok();
}

TEST_F(Dispatch, BodiesRunOffTheCallersThread) {
  CommandRegistry reg;
  bind_command<&where_body>(CommandBinder::any_owner(reg), "remove_known_server");
  test::PendingCall sync_call;
  // The fields are the command's name, its arguments, whether the payload is raw bytes, and the
  // channel for the answer. The caller's thread is left at its default here, which hands the body
  // to the runtime.
  CommandRequest req{"remove_known_server", {{"folder", "/s"}}, false, sync_call.channel()};
  EXPECT_TRUE(reg.invoke_handler(app, std::move(req)));
  auto s = sync_call.wait();
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->ok) << s->payload;
  // A default thread id would differ from this thread too, so this check relies on the successful
  // answer above to show that the body ran.
  EXPECT_NE(body_thread, std::this_thread::get_id());

  const auto treg = test_registry();
  test::PendingCall async_call;
  CommandRequest areq{"start_server", {{"folder", nullptr}}, false, async_call.channel()};
  // invoke_handler returns true although the null folder is refused, so its result does not tell
  // whether the command succeeded; that comes through the channel.
  EXPECT_TRUE(treg.invoke_handler(app, std::move(areq)));
  auto a = async_call.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(async_call.answers(), 1);
}

// A caller whose thread may wait (a test's, a bench's) has a synchronous body run on that thread,
// answered before the dispatcher returns, and the request's answer channel let go by then (a
// caller may wait for that, as for the end of a handed-off call); an asynchronous body is still a
// task on the runtime.
TEST_F(Dispatch, ACallerThatMayWaitRunsSyncBodiesOnItsThread) {
  CommandRegistry reg;
  bind_command<&where_body>(CommandBinder::any_owner(reg), "remove_known_server");
  // The variable is shared between tests. Clearing it means the comparison below can pass only if
  // this call wrote the id.
  body_thread = {};
  test::PendingCall sync_call;
  CommandRequest req{"remove_known_server", {{"folder", "/s"}}, false, sync_call.channel(), CallerThread::MayWait};
  // A weak pointer watches the channel without keeping it alive. It has to be taken before the
  // request is moved away, and it expires when the last owner has let go.
  std::weak_ptr<AnswerChannel> channel = req.answer;
  EXPECT_TRUE(reg.invoke_handler(app, std::move(req)));
  // Checked before wait, which would hide an answer that came after the handler had returned.
  ASSERT_TRUE(sync_call.answered_now());
  EXPECT_TRUE(sync_call.wait()->ok);
  EXPECT_EQ(body_thread, std::this_thread::get_id());
  EXPECT_TRUE(channel.expired());

  // So is the refusal of a bad argument, and through the dispatcher that of an unknown name.
  test::PendingCall bad_call;
  CommandRequest bad{"remove_known_server", {{"folder", 7}}, false, bad_call.channel(), CallerThread::MayWait};
  channel = bad.answer;
  reg.invoke_handler(app, std::move(bad));
  ASSERT_TRUE(bad_call.answered_now());
  EXPECT_FALSE(bad_call.wait()->ok);
  EXPECT_TRUE(channel.expired());
  test::PendingCall unknown_call;
  CommandRequest unknown{"no_such_command", {}, false, unknown_call.channel(), CallerThread::MayWait};
  channel = unknown.answer;
  // This goes through dispatch, where the calls above use invoke_handler, and the same promise
  // holds: when it returns, the answer is there and the channel is released.
  dispatch(app, reg, std::move(unknown));
  ASSERT_TRUE(unknown_call.answered_now());
  EXPECT_EQ(unknown_call.wait()->payload, "Command no_such_command not found");
  EXPECT_TRUE(channel.expired());

  const auto treg = test_registry();
  test::PendingCall async_call;
  CommandRequest areq{"start_server", {{"folder", nullptr}}, false, async_call.channel(), CallerThread::MayWait};
  EXPECT_TRUE(treg.invoke_handler(app, std::move(areq)));
  // No answered_now check here: the answer may come after the handler returns, so the test waits
  // for it.
  auto a = async_call.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  EXPECT_EQ(async_call.answers(), 1);
}

TEST_F(Dispatch, AFaultInAnAsyncBodyRejectsOnce) {
  const auto reg = test_registry();
  test::PendingCall p;
  CommandRequest req{"device_login", {{"email", "throw"}, {"password", "p"}}, false, p.channel()};
  reg.invoke_handler(app, std::move(req));
  auto a = p.wait();
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->ok);
  // The answer joins the command's name with the exception's own text.
  EXPECT_EQ(a->payload, "Command device_login failed: exploded");
  // A second answer would come from another thread, so the count is read after a short pause; read
  // at once, it could miss one still on its way.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(p.answers(), 1);
}

TEST_F(Dispatch, ConcurrentAsyncCallsEachGetTheirAnswer) {
  const auto reg = test_registry();
  // The vector gets its full size at once, so no PendingCall moves while its call is under way.
  std::vector<test::PendingCall> calls(50);
  // The whole batch is sent before the first wait, so calls can overlap.
  for (size_t i = 0; i < calls.size(); ++i) {
    CommandRequest req{"device_login",
                       {{"email", "e"}, {"password", "p"}, {"totpCode", std::to_string(i)}},
                       false,
                       calls[i].channel()};
    reg.invoke_handler(app, std::move(req));
  }
  for (size_t i = 0; i < calls.size(); ++i) {
    auto a = calls[i].wait();
    ASSERT_TRUE(a);
    // The number sent as the code comes back in the answer, so call 7 must get "code:7"; an answer
    // delivered to the wrong channel would show up here.
    EXPECT_EQ(a->payload, "\"code:" + std::to_string(i) + "\"");
  }
}

TEST(CommandBinding, RawBytesPayloadIsRefused) {
  test::TempDir dir;
  App app{AppOptions{dir.path(), false, 2}};
  const auto reg = test_registry();
  test::PendingCall p;
  // The third field marks the payload as raw bytes, which have no keys to read. The refusal
  // therefore names the first argument, folder.
  CommandRequest req{"list_backups", nullptr, true, p.channel()};
  reg.invoke_handler(app, std::move(req));
  EXPECT_EQ(p.wait()->payload,
            "invalid args `folder` for command `list_backups`: command list_backups expected a value for key folder "
            "but the IPC call used a bytes payload");
}

// Each owner binds its commands from src/{owner}/commands.cpp; a binding from anywhere else stops
// the program at start.
TEST(CommandBinding, OnlyTheOwnersFolderBindsItsCommands) {
  // In this style the child process starts the test program afresh and runs this test up to the
  // death statement, instead of carrying on from a fork, which is unreliable once other threads
  // exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CommandRegistry r;
  // The owner is the folder between src and commands.cpp; what stands before src does not matter,
  // as the relative path here and the absolute one below show.
  CommandBinder monitoring(r, "../src/monitoring/commands.cpp");
  EXPECT_EQ(monitoring.owner(), "monitoring");
  bind_command<&list_backups_body>(CommandBinder(r, "/work/src/backup/commands.cpp"), "list_backups");
  EXPECT_TRUE(r.is_bound("list_backups"));

  // The death statement runs in a child process, so r in this process stays as it was. The
  // expected text is a pattern looked for anywhere in the child's error output.
  EXPECT_DEATH(bind_command<&port_body>(monitoring, "check_port_listening"),
               "command binding fault: check_port_listening: owned by networking in the table, bound from "
               "monitoring/commands.cpp");
  // The three paths fail for different reasons: another file in an owner's folder, no owner's
  // folder at all, and a header. Constructing the binder is enough to stop the program, before
  // anything is bound.
  for (const char* file : {"../src/networking/upnp.cpp", "commands.cpp", "../src/networking/commands.h"})
    EXPECT_DEATH(CommandBinder(r, file), "only from their owner's folder, in its commands.cpp") << file;
}

// A record's fields are page arguments like any other: the start-up check holds them to the
// table's keys and types.
struct UpnpCallMisnamed {
  using FromCallKeys = void;
  std::optional<uint16_t> port;
  std::string protocol;
  // The one departure from the table, which calls this argument description; the type is right, so
  // the name check has to catch it.
  std::string text;
  bool enabled = false;
};
KW_RECORD(UpnpCallMisnamed, "UpnpCallMisnamed", KW_OPTIONAL(port), KW_REQUIRED(protocol), KW_REQUIRED(text),
          KW_REQUIRED(enabled));
Status upnp_misnamed_body(std::string, UpnpCallMisnamed) { return ok(); }
struct UpnpCallMistyped {
  using FromCallKeys = void;
  // The names all match the table here, and the width is wrong: the table has a u16, so the type
  // check has to catch it.
  std::optional<uint32_t> port;
  std::string protocol;
  std::string description;
  bool enabled = false;
};
KW_RECORD(UpnpCallMistyped, "UpnpCallMistyped", KW_OPTIONAL(port), KW_REQUIRED(protocol), KW_REQUIRED(description),
          KW_REQUIRED(enabled));
Status upnp_mistyped_body(std::string, UpnpCallMistyped) { return ok(); }

TEST(CommandBinding, ARecordsFieldsMeetTheTablesKeysAndTypes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CommandRegistry r;
  // With any_owner the owner check cannot stop the program first, so the messages below come from
  // the comparison of keys and types.
  auto b = CommandBinder::any_owner(r);
  // The count runs across the plain parameter and the record's fields together: folder is 1, port
  // 2, protocol 3 and text 4.
  EXPECT_DEATH(bind_command<&upnp_misnamed_body>(b, "set_upnp_settings"),
               "set_upnp_settings: argument 4 is `text` in the body, `description` in the table");
  EXPECT_DEATH(bind_command<&upnp_mistyped_body>(b, "set_upnp_settings"),
               "set_upnp_settings: argument `port` is optional u32 in the body, optional u16 in the table");
}

}  // namespace
}  // namespace kw
