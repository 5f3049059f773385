// Automation rules, scheduled commands, fleet rules and webhooks as the page calls them, and the
// decisions of the two automation passes.
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_registry.h"
#include "app/setup.h"
#include "automation/automation_loop.h"
#include "automation/scheduled.h"
#include "automation/webhooks.h"
#include "lib/app.h"
#include "lib/download_limits.h"
#include "records/json.h"
#include "settings/server_config.h"
#include "settings/settings_store.h"
#include "support/call.h"
#include "support/console_lines.h"
#include "support/files.h"
#include "support/run_task.h"
#include "support/stand_in_http.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// base is taken by value, so a test can derive several argument sets from one object without
// changing it. Keys in patch replace those of the same name.
Json with(Json base, const Json& patch) {
  base.update(patch);
  return base;
}

// Builds the complete argument object for a rule, with null for what the page leaves unset. extra
// is applied last: it can replace a default, such as the trigger, or add a key, such as the id an
// update needs.
Json rule_args(const std::string& folder, Json actions, Json extra = Json::object()) {
  Json a = {{"folder", folder},
            {"trigger", "player_join"},
            {"emptyMinutes", nullptr},
            {"actions", actions},
            {"firstJoinOnly", false},
            {"scheduleMinutes", nullptr},
            {"cpuThreshold", nullptr},
            {"memoryThresholdMb", nullptr},
            {"condition", nullptr},
            {"cooldownMinutes", nullptr},
            {"circuitBreakerMaxPerHour", nullptr}};
  for (auto& [k, v] : extra.items()) a[k] = v;
  return a;
}

// The smallest valid action list. Tests that are about something else use it so that the actions
// give no cause for a refusal.
const Json kSay = Json::array({{{"kind", "run_command"}, {"command", "say hi"}, {"webhook_url", nullptr}}});

struct AutomationCommands : ::testing::Test {
  // Declared before app, so the folder exists when the App is built and is deleted only after the
  // App has been destroyed.
  test::TempDir dir;
  std::unique_ptr<App> app = make_app(false);
  std::string folder = (dir.path() / "srv").string();

  std::unique_ptr<App> make_app(bool loopback) {
    AppOptions o{dir.path() / "data", true, 2};
    o.allow_loopback_targets = loopback;
    auto a = std::make_unique<App>(o);
    // Has to run before the first command, because it installs the hooks that the parts use to
    // reach each other.
    connect_subsystems(*a);
    return a;
  }
  void SetUp() override { fs::create_directories(folder); }
  test::Answer call(const std::string& name, Json args = Json::object()) {
    // Goes through the command registry by name with JSON arguments, so the reading of arguments
    // is tested along with the command itself.
    return test::call(*app, command_registry(), name, std::move(args));
  }
  Json ok_call(const std::string& name, Json args = Json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_TRUE(a.ok) << name << ": " << a.payload;
    // A failed call carries plain error text that would not parse as JSON. Returning null lets the
    // test go on after the failure has been recorded.
    return a.ok ? Json::parse(a.payload) : Json();
  }
  // The raw file text. Comparing it before and after a refused call shows that not one byte of the
  // configuration was changed.
  std::string config_text() { return test::read_file(server_config_path(folder)); }
};

TEST_F(AutomationCommands, RulesAreAddedUpdatedSwitchedAndRemoved) {
  Json first = ok_call("add_automation_rule", rule_args(folder, kSay, {{"firstJoinOnly", true}}));
  Json second = ok_call("add_automation_rule", rule_args(folder, kSay, {{"trigger", "whatever"}}));
  // Ids share the scheme "{millis}-{counter}" and the counter moves by one.
  const std::string a = first["id"], b = second["id"];
  // Takes the digits after the dash. The part before it is a time in milliseconds, which two quick
  // calls may share, so the counter is what keeps the ids apart.
  const auto counter = [](const std::string& id) { return std::stoull(id.substr(id.find('-') + 1)); };
  EXPECT_EQ(counter(b), counter(a) + 1);
  // The number of fields the page receives. Adding a field to a rule changes it.
  EXPECT_EQ(first.size(), 13u);
  EXPECT_TRUE(first["enabled"].get<bool>());
  EXPECT_TRUE(first["last_run_unix"].is_null());

  // The run time and the switch are set before the update on purpose: the arguments of the update
  // carry neither, so the checks below can show that both survive it.
  ok_call("record_automation_rule_run", {{"folder", folder}, {"id", a}, {"whenUnix", 1000}});
  ok_call("set_automation_rule_enabled", {{"folder", folder}, {"id", a}, {"enabled", false}});
  // A window that passes midnight, with an end earlier than its start. It must be stored just as
  // it was given.
  Json cond = {{"kind", "time_between"}, {"value", nullptr}, {"time_start", "22:00"}, {"time_end", "06:00"}};
  ok_call(
      "update_automation_rule",
      rule_args(folder, kSay, {{"id", a}, {"trigger", "player_leave"}, {"condition", cond}, {"cooldownMinutes", 5}}));
  Json rules = ok_call("get_automation_rules", {{"folder", folder}});
  ASSERT_EQ(rules.size(), 2u);
  // The updated rule keeps its place in the list as well as its id.
  EXPECT_EQ(rules[0]["id"], a);
  EXPECT_EQ(rules[0]["trigger"], "player_leave");
  EXPECT_EQ(rules[0]["last_run_unix"], 1000);  // kept by the update
  EXPECT_FALSE(rules[0]["enabled"].get<bool>());
  // The rule was added with true, and the update sent the default false. An update replaces each
  // setting it carries; it does not merge with the old ones.
  EXPECT_FALSE(rules[0]["first_join_only"].get<bool>());
  EXPECT_EQ(rules[0]["condition"], cond);
  // A trigger name unknown to the program is stored and returned as it is.
  EXPECT_EQ(rules[1]["trigger"], "whatever");

  // Errors, nothing saved.
  const std::string before = config_text();
  // Both the id and the actions are wrong here. The message shows that the actions are checked
  // before the rule is looked up.
  auto empty = call("update_automation_rule", rule_args(folder, Json::array(), {{"id", "nope"}}));
  EXPECT_EQ(empty.payload, "A rule needs at least one action.");
  EXPECT_EQ(call("add_automation_rule", rule_args(folder, Json::array())).payload, "A rule needs at least one action.");
  EXPECT_EQ(call("update_automation_rule", rule_args(folder, kSay, {{"id", "nope"}})).payload,
            "No automation rule with that id.");
  EXPECT_EQ(call("set_automation_rule_enabled", {{"folder", folder}, {"id", "nope"}, {"enabled", true}}).payload,
            "No automation rule with that id.");
  // Recording a run for an id that is gone answers ok, unlike switching or updating one, and the
  // comparison of the file below shows that it writes nothing.
  EXPECT_TRUE(call("record_automation_rule_run", {{"folder", folder}, {"id", "nope"}, {"whenUnix", 5}}).ok);
  // A fractional threshold is refused with the reader's message before anything is touched.
  auto frac = call("add_automation_rule", rule_args(folder, kSay, {{"cpuThreshold", 92.5}}));
  EXPECT_FALSE(frac.ok);
  EXPECT_TRUE(frac.payload.starts_with("invalid args `cpuThreshold` for command `add_automation_rule`: "))
      << frac.payload;
  EXPECT_EQ(config_text(), before);

  // Removing an unknown id is no error, so removing a rule twice does no harm.
  ok_call("remove_automation_rule", {{"folder", folder}, {"id", "nope"}});
  ok_call("remove_automation_rule", {{"folder", folder}, {"id", a}});
  rules = ok_call("get_automation_rules", {{"folder", folder}});
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["id"], b);
}

// The commands give each rule its own id, so the duplicate is written straight into the
// configuration, as an edit by hand would do. Switching stops at the first match, while removing
// takes out all the matches.
TEST_F(AutomationCommands, DuplicateIdsFromAnEditedFile) {
  Json r = ok_call("add_automation_rule", rule_args(folder, kSay));
  ASSERT_TRUE(
      update_server_config(folder, [](ServerConfig& c) { c.automation_rules.push_back(c.automation_rules[0]); }).ok());
  const std::string id = r["id"];
  ok_call("set_automation_rule_enabled", {{"folder", folder}, {"id", id}, {"enabled", false}});
  auto rules = load_server_config(folder).automation_rules;
  EXPECT_FALSE(rules[0].enabled);
  EXPECT_TRUE(rules[1].enabled);  // only the first
  ok_call("remove_automation_rule", {{"folder", folder}, {"id", id}});
  EXPECT_TRUE(load_server_config(folder).automation_rules.empty());  // every one
}

TEST_F(AutomationCommands, ScheduledCommands) {
  // The command is trimmed before it is checked, so blanks alone count as empty.
  EXPECT_EQ(call("add_scheduled_command", {{"folder", folder}, {"command", "   "}, {"intervalHours", 2}}).payload,
            "Command can't be empty.");
  // The interval is read as a whole number of hours: 1.5 is refused, not rounded.
  EXPECT_FALSE(call("add_scheduled_command", {{"folder", folder}, {"command", "x"}, {"intervalHours", 1.5}}).ok);
  // Blanks and tabs around the command are removed, and an interval of 0 is raised to 1 instead of
  // being refused.
  Json c = ok_call("add_scheduled_command", {{"folder", folder}, {"command", "  save-all \t"}, {"intervalHours", 0}});
  EXPECT_EQ(c["command"], "save-all");
  EXPECT_EQ(c["interval_hours"], 1);
  EXPECT_EQ(c["enabled"], true);
  EXPECT_TRUE(c["last_run_unix"].is_null());
  const std::string id = c["id"];
  ok_call("set_scheduled_command_enabled", {{"folder", folder}, {"id", id}, {"enabled", false}});
  // As with rules, switching an unknown id is an error, while removing one further down is not.
  EXPECT_EQ(call("set_scheduled_command_enabled", {{"folder", folder}, {"id", "x"}, {"enabled", true}}).payload,
            "No scheduled command with that id.");
  EXPECT_EQ(ok_call("get_scheduled_commands", {{"folder", folder}})[0]["enabled"], false);
  ok_call("remove_scheduled_command", {{"folder", folder}, {"id", "unknown"}});
  ok_call("remove_scheduled_command", {{"folder", folder}, {"id", id}});
  EXPECT_TRUE(ok_call("get_scheduled_commands", {{"folder", folder}}).empty());
}

// A console line holding CR, LF or NUL would reach the server as several commands: refused by every
// way a scheduled command or a rule's command comes in from the page, nothing saved.
TEST_F(AutomationCommands, ConsoleLinesWithBreaksAreRefusedAtEveryAdd) {
  // Gives the update below an id that exists, so a refusal can only be about the command.
  Json existing = ok_call("add_automation_rule", rule_args(folder, kSay));
  const std::string before = config_text();
  for (const auto& c : test::broken_console_lines()) {
    const Json actions = Json::array({{{"kind", "run_command"}, {"command", c.line}, {"webhook_url", nullptr}}});
    Json fleet = rule_args("", actions);
    // A fleet rule takes the same arguments as a rule, except that targetFolders and name stand in
    // place of the single folder.
    fleet.erase("folder");
    fleet["name"] = "n";
    fleet["targetFolders"] = Json::array({folder});
    // The four calls are made while the array is being filled, before the loop looks at any
    // answer.
    const test::Answer answers[] = {
        call("add_scheduled_command", {{"folder", folder}, {"command", c.line}, {"intervalHours", 1}}),
        call("add_automation_rule", rule_args(folder, actions)),
        call("update_automation_rule", rule_args(folder, actions, {{"id", existing["id"]}})),
        call("create_fleet_automation_rule", fleet),
    };
    for (const auto& a : answers) {
      // Wrapped in Json so that CR, LF and NUL are printed as escapes in a failure message.
      EXPECT_FALSE(a.ok) << Json(c.line);
      // Only the end is compared because a rule puts the number of the action in front, as in
      // "Action 1: " in the next test.
      EXPECT_TRUE(a.payload.ends_with(c.error)) << Json(c.line) << ": " << a.payload;
    }
  }
  EXPECT_EQ(config_text(), before);
  // The fleet list is kept in the settings, not in the server's configuration, so it needs a check
  // of its own.
  EXPECT_EQ(ok_call("list_fleet_automation_rules"), Json::array());
}

// What one rule or server may hold is bounded where it is added (a shared file could otherwise grow
// the configuration past what is read back); each refusal names its limit and saves nothing.
TEST_F(AutomationCommands, BoundsAreKeptAtEveryAdd) {
  const Json say = kSay[0];
  auto actions = [&](size_t n) { return Json(std::vector<Json>(n, say)); };
  auto with_command = [](std::string command) {
    return Json::array({{{"kind", "run_command"}, {"command", command}, {"webhook_url", nullptr}}});
  };
  // Exactly 20 actions are accepted, which shows that the limit itself is allowed. The rule also
  // supplies the id for the update below.
  Json existing = ok_call("add_automation_rule", rule_args(folder, actions(20)));
  // One more than the limit. The single rule, the update and the fleet rule must all refuse it
  // with the same words.
  Json fleet = rule_args("", actions(21));
  fleet.erase("folder");
  fleet["name"] = "n";
  fleet["targetFolders"] = Json::array({folder});
  const std::string before = config_text();
  const std::string too_many = "Too many actions in one rule: 21 (at most 20).";
  // The answers are collected while the table is built, so each call has already run when the
  // first one is compared.
  const struct {
    test::Answer answer;
    std::string error;
  } cases[] = {
      {call("add_automation_rule", rule_args(folder, actions(100000))),
       "Too many actions in one rule: 100000 (at most 20)."},
      {call("add_automation_rule", rule_args(folder, actions(21))), too_many},
      {call("update_automation_rule", rule_args(folder, actions(21), {{"id", existing["id"]}})), too_many},
      {call("create_fleet_automation_rule", fleet), too_many},
      {call("add_automation_rule", rule_args(folder, with_command(std::string(2049, 'a')))),
       "Action 1: The console command is too long: 2049 bytes (at most 2048)."},
      {call("add_scheduled_command", {{"folder", folder}, {"command", std::string(2049, 'a')}, {"intervalHours", 1}}),
       "The console command is too long: 2049 bytes (at most 2048)."},
      {call("add_automation_rule", rule_args(folder, kSay, {{"trigger", std::string(257, 't')}})),
       "The trigger is too long: 257 bytes (at most 256)."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer.payload, c.error);
  // Taken after the rule with 20 actions was saved, so it proves that none of the refused calls
  // wrote anything.
  EXPECT_EQ(config_text(), before);
  // 2048 bytes is the longest command accepted. It also provides the first scheduled command,
  // which the next step copies.
  ok_call("add_scheduled_command", {{"folder", folder}, {"command", std::string(2048, 'a')}, {"intervalHours", 1}});

  // A server already holding the most rules and commands takes no more.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) {
                // Copied out first, so that resize does not fill the vector from an element it may
                // be moving.
                const AutomationRule rule = c.automation_rules[0];
                const ScheduledCommand command = c.scheduled_commands[0];
                // Writing the configuration directly is quicker than 99 calls. The copies share
                // one id, which doesn't matter because only their number is tested.
                c.automation_rules.resize(100, rule);
                c.scheduled_commands.resize(100, command);
              }).ok());
  const std::string full = config_text();
  // The new rule is valid in itself, so the count of 100 is the one thing that can refuse it.
  EXPECT_EQ(call("add_automation_rule", rule_args(folder, kSay)).payload,
            "A server can have at most 100 automation rules.");
  EXPECT_EQ(call("add_scheduled_command", {{"folder", folder}, {"command", "say"}, {"intervalHours", 1}}).payload,
            "A server can have at most 100 scheduled commands.");
  EXPECT_EQ(config_text(), full);
}

TEST(AutomationDue, ScheduledCommandsAndRules) {
  struct Case {
    std::optional<uint64_t> last;
    uint64_t interval;
    uint64_t now;
    bool due;
  };
  // Scheduled commands: interval in hours.
  for (const Case& c : std::vector<Case>{{std::nullopt, 1, 0, true},
                                         {10000, 1, 13599, false},
                                         {10000, 1, 13600, true},
                                         {20000, 1, 10000, false},  // a last run ahead of the clock
                                         {20000, 0, 10000, true}}) {
    // One hour after 10000 is 13600, so 13599 is still too early. A last run ahead of the clock
    // counts as no time passed: not due after an hour, but due at an interval of 0. A plain
    // unsigned subtraction would wrap and fire at once.
    ScheduledCommand sc{"id", "x", c.interval, true, c.last};
    EXPECT_EQ(scheduled_command_due(sc, c.now), c.due) << c.now;
    // A command that is switched off is not due, even in the rows where the time has come.
    sc.enabled = false;
    EXPECT_FALSE(scheduled_command_due(sc, c.now));
  }
  // Scheduled rules: interval in minutes, 60 when unset.
  for (const Case& c : std::vector<Case>{{std::nullopt, 60, 0, true},
                                         {1000, 60, 4599, false},
                                         {1000, 60, 4600, true},
                                         {1000, 0, 1000, true},
                                         {9000, 60, 1000, false},
                                         {0, 10080, 604799, false},
                                         {0, 10080, 604800, true}}) {
    AutomationRule r;
    r.last_run_unix = c.last;
    r.schedule_minutes = c.interval;
    // 60 minutes after 1000 is 4600. The last two rows take a week, 10080 minutes or 604800
    // seconds, and show that the very second counts as due.
    EXPECT_EQ(scheduled_rule_due(r, c.now), c.due) << c.now;
  }
  AutomationRule unset;
  // Zero is a real time here and differs from no value: a rule that never ran is due at once,
  // while this one waits for the default hour.
  unset.last_run_unix = 0;
  EXPECT_FALSE(scheduled_rule_due(unset, 3599));
  EXPECT_TRUE(scheduled_rule_due(unset, 3600));
  // Resource rules: the whole value against the threshold, 300 s quiet after a firing.
  EXPECT_FALSE(resource_rule_fires(89.9, 90, std::nullopt, 0));
  // Reaching the threshold is enough. In the line above, 89.9 loses its fraction and is compared
  // as 89, which is below 90.
  EXPECT_TRUE(resource_rule_fires(90.0, 90, std::nullopt, 0));
  // A reading that is not a number counts as 0 and so meets a threshold of 0. Compared directly,
  // NaN would not be at or above anything.
  EXPECT_TRUE(resource_rule_fires(std::nan(""), 0, std::nullopt, 0));
  // A negative reading must stay below the threshold and not turn into a huge unsigned number.
  EXPECT_FALSE(resource_rule_fires(-5, 1, std::nullopt, 0));
  // Last fired at 1000, so the quiet time ends at 1300. One second earlier the rule stays silent,
  // although 5000 is well over 4096.
  EXPECT_FALSE(resource_rule_fires(5000, 4096, 1000, 1299));
  EXPECT_TRUE(resource_rule_fires(5000, 4096, 1000, 1300));
}

TEST_F(AutomationCommands, TheAutomationPassFiresScheduledRulesOfStoppedServers) {
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig&) {}).ok());  // a server folder, to be known
  // The pass is given just the App and a time, so it has to learn of this folder from the saved
  // servers.
  ok_call("set_saved_server_folder", {{"folder", folder}});
  Json actions = Json::array({{{"kind", "run_command"}, {"command", "say x"}, {"webhook_url", nullptr}},
                              {{"kind", "stop_server"}, {"command", nullptr}, {"webhook_url", nullptr}},
                              {{"kind", "run_backup"}, {"command", nullptr}, {"webhook_url", nullptr}}});
  Json every =
      ok_call("add_automation_rule", rule_args(folder, actions, {{"trigger", "scheduled"}, {"scheduleMinutes", 5}}));
  Json webhook = Json::array({{{"kind", "run_webhook"}, {"command", nullptr}, {"webhook_url", "https://x.example/"}}});
  // No scheduleMinutes is given, so the default of 60 minutes applies. The last check of this test
  // depends on it.
  Json hook = ok_call("add_automation_rule", rule_args(folder, webhook, {{"trigger", "scheduled"}}));
  Json off = ok_call("add_automation_rule", rule_args(folder, kSay, {{"trigger", "scheduled"}}));
  ok_call("set_automation_rule_enabled", {{"folder", folder}, {"id", off["id"]}, {"enabled", false}});
  // An enabled rule with another trigger: the pass over scheduled rules has to leave it alone.
  Json join = ok_call("add_automation_rule", rule_args(folder, kSay));

  // The time is passed in, so the test moves the clock from 1000 to 1299 and 1300 without waiting.
  test::run_task(app->runtime().executor(), automation_pass(*app, 1000));
  auto rules = load_server_config(folder).automation_rules;
  EXPECT_EQ(rules[0].last_run_unix, 1000u);  // the actions failed or did nothing; the run still counts
  EXPECT_EQ(rules[1].last_run_unix, 1000u);
  // This rule is switched off and the next one is not scheduled, so neither gets a run time.
  EXPECT_EQ(rules[2].last_run_unix, std::nullopt);
  EXPECT_EQ(rules[3].last_run_unix, std::nullopt);
  test::run_task(app->runtime().executor(), automation_pass(*app, 1299));  // 5 minutes not yet passed
  EXPECT_EQ(load_server_config(folder).automation_rules[0].last_run_unix, 1000u);
  // 5 minutes are 300 seconds, so the rule is due again at 1000 + 300. The run time becomes the
  // time of this pass, and the next interval counts from there.
  test::run_task(app->runtime().executor(), automation_pass(*app, 1300));
  EXPECT_EQ(load_server_config(folder).automation_rules[0].last_run_unix, 1300u);
  EXPECT_EQ(load_server_config(folder).automation_rules[1].last_run_unix, 1000u);  // 60 minutes
}

TEST_F(AutomationCommands, FleetRules) {
  const std::string other = (dir.path() / "other").string();
  fs::create_directories(other);
  // Its parent folder does not exist either, so saving the configuration there fails. That gives
  // the fleet one target that can't take the rule.
  const std::string missing = (dir.path() / "gone" / "deeper").string();  // cannot be saved into
  Json args = rule_args("", kSay, {{"trigger", "scheduled"}, {"scheduleMinutes", 90}, {"circuitBreakerMaxPerHour", 3}});
  args.erase("folder");
  args["name"] = "  Nightly  ";
  // One folder is named twice around the failing one, which shows that a failure in the middle
  // does not stop the targets after it.
  args["targetFolders"] = Json::array({folder, missing, folder});

  // Both the name and the target list are empty, and the answer shows that the name is checked
  // first.
  EXPECT_EQ(
      call("create_fleet_automation_rule", with(args, Json{{"name", "  "}, {"targetFolders", Json::array()}})).payload,
      "Fleet rule name can't be empty.");
  EXPECT_EQ(call("create_fleet_automation_rule", with(args, Json{{"targetFolders", Json::array()}})).payload,
            "Pick at least one server.");
  auto none = call("create_fleet_automation_rule",
                   with(args, Json{{"actions", Json::array()}, {"targetFolders", Json::array({folder, other})}}));
  // When no target takes the rule, the whole command fails. The message lists each folder with its
  // own reason, in the order of the targets and separated by "; ".
  EXPECT_EQ(none.payload, "Couldn't create this rule on any target server. " + folder +
                              ": A rule needs at least one action.; " + other + ": A rule needs at least one action.");

  Json made = ok_call("create_fleet_automation_rule", args);
  // A partial success answers with a pair: the saved fleet entry first, then a list of the
  // failures, each beginning with its folder.
  ASSERT_TRUE(made.is_array() && made.size() == 2);
  EXPECT_EQ(made[0]["name"], "Nightly");
  ASSERT_EQ(made[0]["applied_to"].size(), 2u);  // the same folder twice gets two copies
  ASSERT_EQ(made[1].size(), 1u);
  EXPECT_TRUE(made[1][0].get<std::string>().starts_with(missing + ": ")) << made[1][0];
  // Both copies are real rules in the server's own configuration, and each carries the schedule
  // given to the fleet rule.
  EXPECT_EQ(load_server_config(folder).automation_rules.size(), 2u);
  EXPECT_EQ(load_server_config(folder).automation_rules[0].schedule_minutes, 90u);

  // A second entry made in the same millisecond still gets an id of its own.
  Json again = ok_call("create_fleet_automation_rule", with(args, Json{{"targetFolders", Json::array({other})}}));
  // The id identifies the entry when it is deleted, so two entries with the same id would be
  // removed or mixed up together.
  EXPECT_NE(again[0]["id"], made[0]["id"]);
  EXPECT_EQ(ok_call("list_fleet_automation_rules").size(), 2u);

  // Deleting the entry also deletes the copies it made, here both in the one folder. The copy in
  // the other folder belongs to the second entry and stays.
  ok_call("delete_fleet_automation_rule", {{"id", made[0]["id"]}});
  EXPECT_TRUE(load_server_config(folder).automation_rules.empty());
  EXPECT_EQ(load_server_config(other).automation_rules.size(), 1u);
  // The entry is gone after the first delete, so a second one is an error, unlike removing an
  // unknown rule from a server.
  EXPECT_EQ(call("delete_fleet_automation_rule", {{"id", made[0]["id"]}}).payload, "No fleet rule with that id.");
  EXPECT_EQ(ok_call("list_fleet_automation_rules").size(), 1u);
}

TEST_F(AutomationCommands, AnUnreadableFleetListIsListedEmptyAndNeverOverwritten) {
  Json bad = Json::array({{{"id", "1"}, {"name", "x"}}});  // no applied_to
  // Written straight to the settings, because the commands would not produce an entry without
  // applied_to.
  ASSERT_TRUE(settings_store(*app).update([&](Json& s) { s["fleet_automation_rules"] = bad; }).ok());
  // Listing answers with an empty list and no error, so this alone does not tell an unreadable
  // list from one with no rules.
  EXPECT_EQ(ok_call("list_fleet_automation_rules"), Json::array());
  Json args = rule_args("", kSay, {{"trigger", "scheduled"}});
  args.erase("folder");
  args["name"] = "n";
  args["targetFolders"] = Json::array({folder});
  auto made = call("create_fleet_automation_rule", args);
  EXPECT_FALSE(made.ok);
  EXPECT_TRUE(made.payload.starts_with("The saved fleet rules can't be read")) << made.payload;
  // Deleting is refused as well, since it would have to write the list back without the entries it
  // could not read.
  EXPECT_FALSE(call("delete_fleet_automation_rule", {{"id", "1"}}).ok);
  // The stored value is unchanged, so the entries can still be recovered.
  EXPECT_EQ(settings_store(*app).get("fleet_automation_rules"), bad);
  // The list has to be read before the first copy is made. Otherwise the server would hold a rule
  // that no fleet entry knows of.
  EXPECT_TRUE(load_server_config(folder).automation_rules.empty());  // no copy made either
}

TEST(WebhookBody, KeyFollowsTheFormat) {
  // The quote in the message arrives escaped, so the text can't break out of its JSON string.
  EXPECT_EQ(webhook_body("slack", "a\"b"), R"({"text":"a\"b"})");
  EXPECT_EQ(webhook_body("generic", "m"), R"({"message":"m"})");
  EXPECT_EQ(webhook_body("discord", "m"), R"({"content":"m"})");
  // Format names are compared exactly. One that is not recognised, here for its capital S, gets
  // the content key of the discord format.
  EXPECT_EQ(webhook_body("Slack", "m"), R"({"content":"m"})");
  EXPECT_EQ(kWebhookTestMessage.size(), 59u);
}

// Each service's own markup and length limit; a long text is cut with a visible ellipsis, counted
// in characters and never inside a UTF-8 sequence or a Slack entity.
TEST(WebhookBody, FitsEachServicesMarkupAndLimits) {
  const std::string ellipsis = "\u2026";
  // Compares the decoded text and not the raw body, so it doesn't matter how the JSON escapes a
  // character.
  auto text_of = [](const std::string& body, const char* key) { return Json::parse(body).at(key).get<std::string>(); };

  // For Slack the double asterisks become single ones, and &, < and > become entities. The
  // four-byte emoji passes through unharmed.
  EXPECT_EQ(text_of(webhook_body("slack", "\xF0\x9F\x94\xB4 **Bob** left a & <b> > c."), "text"),
            "\xF0\x9F\x94\xB4 *Bob* left a &amp; &lt;b&gt; &gt; c.");
  // The same characters stay as they are for Discord, which uses double asterisks for bold itself.
  EXPECT_EQ(text_of(webhook_body("discord", "**Bob** & <b>"), "content"), "**Bob** & <b>");

  struct Case {
    std::string format, message, text;
  };
  const std::string e = "\xC3\xA9";  // two bytes, one character
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // The limit applies after escaping. 39998 letters and "&b" become 39998 + 5 + 1 = 40004
  // characters; the cut at 39999 leaves a lone "&", which is dropped. With 39994 letters and "&bb"
  // the sum is 40001, and the cut falls right behind "&amp;", so the entity stays.
  const Case cases[] = {
      {"discord", std::string(2000, 'a'), std::string(2000, 'a')},
      {"discord", std::string(2001, 'a'), std::string(1999, 'a') + ellipsis},
      {"discord", times(e, 2000), times(e, 2000)},
      {"discord", times(e, 2001), times(e, 1999) + ellipsis},
      {"slack", std::string(40000, 'a'), std::string(40000, 'a')},
      {"slack", std::string(40001, 'a'), std::string(39999, 'a') + ellipsis},
      // The cut would fall inside "&amp;" or "&lt;" (after "&", "&a", "&am", "&amp", "&l" or "&lt"):
      // the whole entity goes. Right after one it stays whole.
      {"slack", std::string(39998, 'a') + "&b", std::string(39998, 'a') + ellipsis},
      {"slack", std::string(39997, 'a') + "&b", std::string(39997, 'a') + ellipsis},
      {"slack", std::string(39996, 'a') + "&b", std::string(39996, 'a') + ellipsis},
      {"slack", std::string(39995, 'a') + "&b", std::string(39995, 'a') + ellipsis},
      {"slack", std::string(39997, 'a') + "<b", std::string(39997, 'a') + ellipsis},
      {"slack", std::string(39996, 'a') + "<b", std::string(39996, 'a') + ellipsis},
      {"slack", std::string(39994, 'a') + "&bb", std::string(39994, 'a') + "&amp;" + ellipsis},
      {"slack", std::string(39995, 'a') + "<bb", std::string(39995, 'a') + "&lt;" + ellipsis},
      {"generic", std::string(50000, 'a'), std::string(50000, 'a')},
  };
  for (const Case& c : cases) {
    // Each format carries its text under another key, so the key has to be picked before the body
    // can be read.
    const std::string key = c.format == "slack" ? "text" : c.format == "generic" ? "message" : "content";
    EXPECT_EQ(text_of(webhook_body(c.format, c.message), key.c_str()), c.text)
        << c.format << " " << c.message.size() << " bytes";
  }
}

TEST_F(AutomationCommands, WebhookSettings) {
  // Spaces, tabs and line breaks around a pasted address are removed before it is checked and
  // saved.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", " \nhttps://hooks.example/a \t"}});
  EXPECT_EQ(ok_call("get_discord_webhook_url", {{"folder", folder}}), "https://hooks.example/a");
  // An address of blanks alone clears the setting and is not refused as a bad address. Sending
  // null does the same further down.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", "   "}});
  EXPECT_TRUE(ok_call("get_discord_webhook_url", {{"folder", folder}}).is_null());
  // What Send Test would refuse is refused on saving, with its words, and nothing is stored.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", "https://hooks.example/kept"}});
  // The address before the long tail has 22 characters, so 22 + 2048 gives the 2070 bytes named in
  // the message.
  const std::pair<std::string, std::string> refused[] = {
      {"notaurl", "Only HTTPS URLs are supported for webhooks."},
      {"http://hooks.example/a", "Only HTTPS URLs are supported for webhooks."},
      {"https://192.168.1.5/x", "URLs pointing to 192.168. are not allowed."},
      {"https://hooks.example/" + std::string(2048, 'a'),
       "The webhook address is too long: 2070 bytes (at most 2048)."},
  };
  // Each address is given to both commands, because the page must show the same words on saving as
  // on testing.
  for (const auto& [url, error] : refused) {
    EXPECT_EQ(call("set_discord_webhook_url", {{"folder", folder}, {"url", url}}).payload, error) << url;
    EXPECT_EQ(call("test_webhook", {{"url", url}}).payload, error) << url;
  }
  // The address saved before the loop is still there: a refusal neither replaces nor clears it.
  EXPECT_EQ(ok_call("get_discord_webhook_url", {{"folder", folder}}), "https://hooks.example/kept");
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", nullptr}});
  // A server that has not chosen a format uses discord.
  EXPECT_EQ(ok_call("get_webhook_format", {{"folder", folder}}), "discord");
  ok_call("set_webhook_format", {{"folder", folder}, {"format", "slack"}});
  // Saving is stricter than webhook_body: a name with a capital, a leading space or no letters at
  // all is refused instead of falling back to discord.
  for (const char* bad : {"Slack", " slack", ""})
    EXPECT_EQ(call("set_webhook_format", {{"folder", folder}, {"format", bad}}).payload,
              std::string("Unknown webhook format: ") + bad);
  EXPECT_EQ(ok_call("get_webhook_format", {{"folder", folder}}), "slack");
  // With no address set, a test message asked for by the user fails with a reason, while an
  // ordinary notification on the next line is skipped and answers ok.
  EXPECT_EQ(call("send_discord_test_message", {{"folder", folder}}).payload, "No webhook URL configured yet.");
  EXPECT_TRUE(call("send_discord_notification", {{"folder", folder}, {"message", "x"}}).ok);
}

TEST_F(AutomationCommands, WebhookAddressesAreCheckedByHostNotBySubstring) {
  struct Case {
    const char* url;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {"HTTPS://hooks.example/a", nullptr},
      {"https://hooks.example/api/v2.10.1/x", nullptr},  // a version number in the path is no address
      {"https://172.15.0.1/x", nullptr},
      {"http://hooks.example/a", "Only HTTPS URLs are supported for webhooks."},
      {"ftp://hooks.example/a", "Only HTTPS URLs are supported for webhooks."},
      {"https://192.168.10.4/x", "URLs pointing to 192.168. are not allowed."},
      {"https://127.0.0.1/x", "URLs pointing to 127.0.0.1 are not allowed."},
      {"https://127.0.0.2/x", "URLs pointing to 127.0.0.2 are not allowed."},
      {"https://localhost:8443/x", "URLs pointing to localhost are not allowed."},
      {"https://10.1.2.3/x", "URLs pointing to 10. are not allowed."},
      {"https://172.20.0.1/x", "URLs pointing to 172.20. are not allowed."},
      {"https://169.254.169.254/x", "URLs pointing to 169.254.169.254 are not allowed."},
      {"https://0.0.0.0/x", "URLs pointing to 0.0.0.0 are not allowed."},
      {"https://[::1]/x", "URLs pointing to [::1] are not allowed."},
  };
  for (const Case& c : cases) {
    auto a = call("test_webhook", {{"url", c.url}});
    // An ok answer means that the address passed the check. It can't mean a delivery, since names
    // under .example are reserved and lead to no real host.
    EXPECT_EQ(a.ok, c.error == nullptr) << c.url << ": " << a.payload;
    if (c.error) EXPECT_EQ(a.payload, c.error) << c.url;
  }
}

TEST_F(AutomationCommands, ARuleWebhookIsCheckedAsTheSettingsAddressIs) {
  // The webhook is the second action, after a valid command, so a check that looked at the first
  // action alone would let it through.
  auto hook = [](const char* url) {
    return Json::array({kSay[0], {{"kind", "run_webhook"}, {"command", nullptr}, {"webhook_url", url}}});
  };
  Json rule = ok_call("add_automation_rule", rule_args(folder, hook("https://hooks.example/a")));
  // This also puts a copy of the rule into the folder, so both the server's configuration and the
  // fleet list hold something that a refused call could damage.
  ok_call("create_fleet_automation_rule", {{"name", "n"},
                                           {"targetFolders", Json::array({folder})},
                                           {"trigger", "scheduled"},
                                           {"emptyMinutes", nullptr},
                                           {"actions", kSay},
                                           {"firstJoinOnly", false},
                                           {"scheduleMinutes", 5},
                                           {"cpuThreshold", nullptr},
                                           {"memoryThresholdMb", nullptr},
                                           {"condition", nullptr},
                                           {"cooldownMinutes", nullptr},
                                           {"circuitBreakerMaxPerHour", nullptr}});
  // Both texts are taken after the valid rules were made and are compared again once all the
  // refusals are done.
  const std::string before = config_text();
  const std::string fleet_before = ok_call("list_fleet_automation_rules").dump();
  const std::pair<const char*, const char*> cases[] = {
      {"notaurl", "Only HTTPS URLs are supported for webhooks."},
      {"", "Only HTTPS URLs are supported for webhooks."},
      {"http://127.0.0.1/x", "Only HTTPS URLs are supported for webhooks."},
      {"http://hooks.example/a", "Only HTTPS URLs are supported for webhooks."},
      {"https://10.0.0.5/hook", "URLs pointing to 10. are not allowed."},
      {"https://127.0.0.1/x", "URLs pointing to 127.0.0.1 are not allowed."},
      {"https://localhost/x", "URLs pointing to localhost are not allowed."},
      {"https://169.254.169.254/x", "URLs pointing to 169.254.169.254 are not allowed."},
  };
  for (const auto& [url, error] : cases) {
    EXPECT_EQ(call("add_automation_rule", rule_args(folder, hook(url))).payload, error) << url;
    EXPECT_EQ(call("update_automation_rule", rule_args(folder, hook(url), {{"id", rule["id"]}})).payload, error) << url;
    Json fleet = rule_args(folder, hook(url), {{"name", "n"}, {"targetFolders", Json::array({folder})}});
    fleet.erase("folder");
    // The bare message, without "Couldn't create this rule on any target server", shows that the
    // address is refused before any target is tried.
    EXPECT_EQ(call("create_fleet_automation_rule", fleet).payload, error) << url;
  }
  EXPECT_EQ(config_text(), before);
  EXPECT_EQ(ok_call("list_fleet_automation_rules").dump(), fleet_before);
}

TEST_F(AutomationCommands, ARuleWebhookIsPostedOnlyAfterTheCheck) {
  // The new App is built before the old one is destroyed, so for a moment both use the same data
  // folder.
  app = make_app(true);  // the stand-in recorder is on 127.0.0.1 over http
  test::StandInHttp recorder;
  recorder.route("POST", "/ok", test::StandInReply{204});
  recorder.route("POST", "/nope", test::StandInReply{404});
  // A body made by the page. It is sent on unchanged, without the format handling that
  // webhook_body applies to messages.
  const std::string body = R"({"server":"srv","trigger":"player_join","player":"Alex","timestamp":5})";
  ok_call("send_rule_webhook", {{"url", recorder.url("/ok")}, {"body", body}});
  // A status outside the success range turns into an error with the number and its standard
  // phrase, so the page can show the reason.
  EXPECT_EQ(call("send_rule_webhook", {{"url", recorder.url("/nope")}, {"body", body}}).payload,
            "Webhook returned status 404 Not Found");
  // An address an older version stored in a rule is refused here, before anything is sent.
  for (const auto& [url, error] : {std::pair{"notaurl", "Only HTTPS URLs are supported for webhooks."},
                                   std::pair{"https://10.0.0.5/hook", "URLs pointing to 10. are not allowed."}})
    EXPECT_EQ(call("send_rule_webhook", {{"url", url}, {"body", body}}).payload, error) << url;
  auto reqs = recorder.requests();
  // Two requests for four calls: the two refused addresses sent nothing. ASSERT is used because
  // the lines below index into the list.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, body);
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
}

TEST_F(AutomationCommands, WebhookPostsToARecorder) {
  app = make_app(true);  // the stand-in recorder is on 127.0.0.1 over http
  test::StandInHttp recorder;
  recorder.route("POST", "/ok", test::StandInReply{204});
  recorder.route("POST", "/busy", test::StandInReply{429});
  recorder.route("POST", "/nope", test::StandInReply{404});
  // One byte more than the 65536 that a webhook reply may have.
  recorder.route("POST", "/huge", test::StandInReply{.body = std::string(64 * 1024 + 1, 'x')});
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", recorder.url("/ok")}});
  ok_call("send_discord_test_message", {{"folder", folder}});
  // Set between the two messages, so the first goes out under the content key and the second under
  // the message key.
  ok_call("set_webhook_format", {{"folder", folder}, {"format", "generic"}});
  ok_call("send_discord_notification", {{"folder", folder}, {"message", "\xF0\x9F\x94\xB4 **srv** stopped"}});
  auto reqs = recorder.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, "{\"content\":\"" + std::string(kWebhookTestMessage) + "\"}");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Kettleway/1.0");
  EXPECT_EQ(reqs[1].body, "{\"message\":\"\xF0\x9F\x94\xB4 **srv** stopped\"}");

  // Each of the following steps saves a new address first, because the two send commands read it
  // from the server's configuration.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", recorder.url("/busy")}});
  EXPECT_EQ(call("send_discord_test_message", {{"folder", folder}}).payload,
            "Webhook returned status 429 Too Many Requests");
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", recorder.url("/nope")}});
  EXPECT_EQ(call("send_discord_notification", {{"folder", folder}, {"message", "x"}}).payload,
            "Webhook returned status 404 Not Found");
  // A reply past its cap is a failure that says so, never a success.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", recorder.url("/huge")}});
  EXPECT_EQ(call("send_discord_notification", {{"folder", folder}, {"message", "x"}}).payload,
            "Failed to reach webhook: Response is larger than 65536 bytes");
  // A reply that trickles in ends at the download pace, never holding the post for hours.
  app->part<DownloadPace>() = DownloadPace{std::chrono::seconds(1), 1024};
  // 60000 bytes stay below the reply cap, so the size can't be what ends this post. At 16 bytes
  // each 100 ms the reply runs at about 160 bytes a second and would take some 375 seconds.
  test::StandInReply trickle{200, {{"Content-Length", "60000"}}, std::string(60000, ' ')};
  trickle.chunk_size = 16;
  trickle.chunk_interval = std::chrono::milliseconds(100);
  recorder.route("POST", "/slow", trickle);
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", recorder.url("/slow")}});
  EXPECT_TRUE(call("send_discord_test_message", {{"folder", folder}})
                  .payload.starts_with("Failed to reach webhook: The download is too slow"));
  // Loopback is let through for the tests; private networks never are, not even an address a file
  // of an older version holds, and a closed port is a failure.
  EXPECT_EQ(call("set_discord_webhook_url", {{"folder", folder}, {"url", "https://10.0.0.1/x"}}).payload,
            "URLs pointing to 10. are not allowed.");
  // Written past the command that has just refused it, as a file saved earlier might hold it.
  ASSERT_TRUE(update_server_config(folder, [](ServerConfig& c) { c.discord_webhook_url = "https://10.0.0.1/x"; }));
  // The address is checked again when a message is sent, so a stored one gets no further than one
  // typed in.
  EXPECT_EQ(call("send_discord_test_message", {{"folder", folder}}).payload, "URLs pointing to 10. are not allowed.");
  // Saving succeeds because this App allows loopback and plain http. The failure comes only on
  // sending, when the connection can't be made.
  ok_call("set_discord_webhook_url", {{"folder", folder}, {"url", "http://127.0.0.1:9/x"}});
  EXPECT_TRUE(call("send_discord_test_message", {{"folder", folder}}).payload.starts_with("Failed to reach webhook: "));
}

}  // namespace
}  // namespace kw
