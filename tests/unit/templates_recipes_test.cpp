// Configuration templates in the settings store and recipe files: saving, applying, deleting,
// unreadable stored lists, building, exporting, importing and applying recipes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "automation/rules.h"
#include "automation/scheduled.h"
#include "lib/files.h"
#include "server_templates/recipes.h"
#include "server_templates/templates.h"
#include "settings/server_config.h"
#include "settings/settings_store.h"
#include "settings/template_fields.h"
#include "unit/support/console_lines.h"
#include "unit/support/fake_server.h"
#include "unit/support/files.h"
#include "unit/support/outcomes.h"
#include "unit/support/run_task.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// A fresh App and a server folder for each test. `dir` is declared first so that it is destroyed
// last, after the App whose data lies inside it.
struct Templates : ::testing::Test {
  test::TempDir dir;
  std::unique_ptr<App> app = test::make_supervision_app(dir.path() / "data");
  const std::string server = (dir.path() / "server").string();

  void SetUp() override {
    fs::create_directories(server);
    // The values are picked to show what saving and applying change: intervals of 0, a command
    // that is switched on and has already run, and a webhook address with a token in it.
    ASSERT_TRUE(update_server_config(server, [](ServerConfig& c) {
                  c.ram_mb = 3072;
                  c.backup_interval_hours = 0;
                  c.restart_interval_hours = 0;
                  c.scheduled_commands = {ScheduledCommand{"1-0", "say hi", 2, true, 99}};
                  AutomationRule crash;
                  crash.id = "2-0";
                  crash.trigger = "crash";
                  crash.actions = {{"run_webhook", std::nullopt, "https://hooks.example.org/T0KEN"},
                                   {"run_command", "say down", std::nullopt}};
                  c.automation_rules = {crash};
                }).ok());
  }
  // "absent" tells a key that was never written from a stored empty list, which would read "[]".
  std::string stored() const {
    auto v = settings_store(*app).get(kTemplatesKey);
    return v ? json::write_compact(*v) : "absent";
  }
};

TEST_F(Templates, SaveListApplyDelete) {
  // A name of nothing but whitespace is refused before the store is touched, so the key doesn't
  // even come into being.
  EXPECT_EQ(save_config_template(*app, " \t ", server).error(), "Template name can't be empty.");
  EXPECT_EQ(stored(), "absent");

  Result<ServerTemplate> a = save_config_template(*app, "  Survival base \n", server);
  ASSERT_TRUE(a.ok()) << a.error();
  EXPECT_EQ(a->name, "Survival base");
  // The template keeps the intervals of 0 and the command's id, enabled flag and last run as they
  // were; those change when it is applied. The webhook address is already gone at this point,
  // replaced by null, while the action itself stays.
  EXPECT_EQ(
      json::write_compact(json::to_value(a->fields)),
      R"({"automation_rules":[{"actions":[{"command":null,"kind":"run_webhook","webhook_url":null},)"
      R"({"command":"say down","kind":"run_command","webhook_url":null}],"circuit_breaker_max_per_hour":null,)"
      R"("condition":null,"cooldown_minutes":null,"cpu_threshold":null,"empty_minutes":null,"enabled":false,)"
      R"("first_join_only":false,"id":"2-0","last_run_unix":null,"memory_threshold_mb":null,"schedule_minutes":null,)"
      R"("trigger":"crash"}],"backup_enabled":false,"backup_interval_hours":0,"health_alert_threshold":null,)"
      R"("jvm_flag_preset":"default","max_backups":null,"ram_mb":3072,"restart_enabled":false,"restart_interval_hours":0,)"
      R"("scheduled_commands":[{"command":"say hi","enabled":true,"id":"1-0","interval_hours":2,"last_run_unix":99}]})");
  // Saves within one millisecond still get ids of their own, digits only, in saving order.
  std::set<std::string> ids = {a->id};
  // The five saves reuse one name, so names needn't be unique; the id is what identifies a
  // template. A repeated id would leave the set smaller than 1 + 5 = 6.
  for (int i = 0; i < 5; ++i) ids.insert(save_config_template(*app, "Survival base", server)->id);
  EXPECT_EQ(ids.size(), 6u);
  for (const auto& id : ids) EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  Result<std::vector<ServerTemplate>> list = list_config_templates(*app);
  ASSERT_EQ(list->size(), 6u);
  EXPECT_EQ(list->front().id, a->id);

  // The target starts without a configuration, so what is read back below comes from the template
  // or from defaults.
  const std::string target = (dir.path() / "target").string();
  fs::create_directories(target);
  ASSERT_TRUE(apply_config_template(*app, a->id, target).ok());
  const ServerConfig first = load_server_config(target);
  EXPECT_EQ(first.ram_mb, 3072u);
  // The stored 0 is raised to 1 on applying, for both the backup and the restart interval.
  EXPECT_EQ(first.backup_interval_hours, 1u);
  EXPECT_EQ(first.restart_interval_hours, 1u);
  ASSERT_EQ(first.scheduled_commands.size(), 1u);
  // An applied command is a new one for this server: it gets its own id and loses the last run of
  // 99 it had on the source server.
  EXPECT_NE(first.scheduled_commands[0].id, "1-0");
  EXPECT_FALSE(first.scheduled_commands[0].last_run_unix);
  EXPECT_FALSE(first.scheduled_commands[0].enabled) << "a template's command arrives switched off";
  // Applying the same template again draws another id, so ids aren't derived from the template
  // alone.
  ASSERT_TRUE(apply_config_template(*app, a->id, target).ok());
  EXPECT_NE(load_server_config(target).scheduled_commands[0].id, first.scheduled_commands[0].id);
  EXPECT_EQ(apply_config_template(*app, "nope", target).error(), "Template not found.");

  // Deleting an unknown id counts as success and leaves the stored text exactly as it was, unlike
  // applying one, which is an error.
  const std::string before = stored();
  ASSERT_TRUE(delete_config_template(*app, "nope").ok());
  EXPECT_EQ(stored(), before);
  ASSERT_TRUE(delete_config_template(*app, a->id).ok());
  EXPECT_EQ(list_config_templates(*app)->size(), 5u);
}

// Reading and writing treat an unreadable list differently. Listing gives an empty list and
// applying finds no template, but saving and deleting, which would write the list back, must fail
// or the stored data would be lost.
TEST_F(Templates, UnreadableStoredListIsNeverOverwritten) {
  // Two ways to be unreadable: a list whose entry lacks most of a template's fields, and a value
  // that isn't a list at all.
  for (const char* value : {R"([{"id":"1","name":"x"}])", R"({"not":"a list"})"}) {
    auto bad = json::parse(value);
    settings_store(*app).set(kTemplatesKey, *bad);
    EXPECT_TRUE(list_config_templates(*app)->empty());
    EXPECT_EQ(test::error_of(apply_config_template(*app, "1", server)), "Template not found.");
    const std::string save_error = test::error_of(save_config_template(*app, "new", server));
    // Only the start is compared, because the rest of the message depends on how the parsing
    // failed.
    EXPECT_TRUE(save_error.starts_with("Saved templates couldn't be read (")) << save_error;
    const std::string delete_error = test::error_of(delete_config_template(*app, "1"));
    EXPECT_TRUE(delete_error.starts_with("Saved templates couldn't be read (")) << delete_error;
    EXPECT_EQ(stored(), json::write_compact(*bad));
  }
}

// Templates are kept in the application's settings file: a save that would take it past what is
// read back at the next start (which would set every setting aside) is refused, and the file, the
// list and later saves are as if it had not been tried.
TEST_F(Templates, ASaveThatWouldPassTheSettingsReadLimitIsRefused) {
  const std::string big = (dir.path() / "big").string();
  fs::create_directories(big);
  // Fills a configuration up to its own limits. With the limits quoted in the import test's
  // messages, 100 rules of 20 actions of 2048 bytes hold 4,096,000 bytes of command text, so one
  // such template fits under 8 MB and a second, with the JSON around it, doesn't.
  ASSERT_TRUE(update_server_config(big, [](ServerConfig& c) {
                AutomationRule rule;
                rule.id = "r";
                rule.trigger = "scheduled";
                rule.actions.assign(
                    kMaxRuleActions,
                    AutomationAction{"run_command", std::string(kMaxConsoleCommandBytes, 'a'), std::nullopt});
                c.automation_rules.assign(kMaxAutomationRules, rule);
              }).ok());
  ASSERT_TRUE(save_config_template(*app, "first", big).ok());
  // The path comes from the store itself, so the comparison below is made on the file the settings
  // are really kept in.
  const fs::path file = settings_store(*app).path();
  const std::string before = test::read_file(file);
  EXPECT_EQ(test::error_of(save_config_template(*app, "second", big)),
            "This change would make the settings file larger than 8 MB, the most that is read back, so it wasn't "
            "saved.");
  // Compared inside EXPECT_TRUE so that a mismatch doesn't print two texts of several megabytes.
  EXPECT_TRUE(test::read_file(file) == before);
  EXPECT_EQ(list_config_templates(*app)->size(), 1u);
  // A small template still fits beside the big one: the refused save left neither the list nor the
  // store in a state that blocks later saves.
  ASSERT_TRUE(save_config_template(*app, "small", server).ok());
  EXPECT_EQ(list_config_templates(*app)->size(), 2u);
}

struct Recipes : Templates {
  std::vector<std::string> installs;  // "type:id", in the order asked

  void SetUp() override {
    // GoogleTest calls only this override, so the base has to be called here for the server folder
    // and its configuration to exist.
    Templates::SetUp();
    RecipeModSupport s;
    // A jar holding the text <id> names the project <id>; one holding "anon" names none.
    s.read_project_id = [](int jar) -> std::optional<std::string> {
      // The jar arrives as an open descriptor, not a path; its whole text serves as the project
      // id.
      std::optional<std::string> text = read_whole_fd(jar).text;
      if (text == "anon") return std::nullopt;
      return text;
    };
    // The strings are taken by value because this is a coroutine: its frame then owns them,
    // however long it is suspended.
    s.install_project = [this](App&, std::string folder, std::string type,
                               std::string id) -> Task<Result<std::string>> {
      // Recorded before the outcome is decided, so failed installs appear in the list as well.
      installs.push_back(type + ":" + id);
      if (id.starts_with("bad")) co_return err("No version of this " + type + " supports fabric 1.21.");
      co_return "installed";
    };
    set_recipe_mod_support(*app, s);
  }
};

// Follows one recipe all the way: built from a server, written to a file, read back, and applied
// to an empty folder. The last part checks what happens when single installs fail and when the
// settings can't be written.
TEST_F(Recipes, BuildExportImportApply) {
  // A Fabric server as detection sees it.
  test::write_file(fs::path(server) / "fabric-server-launch.jar", "");
  ASSERT_TRUE(update_server_config(server, [](ServerConfig& c) { c.created_mc_version = "1.21.1"; }).ok());
  // Each file holds its own stem as text, so "mods/sodium.jar" names the project "sodium". Only
  // sodium and lp should be found: anon names no project, UPPER.JAR has its extension in capitals,
  // notes.txt is no jar, and deep.jar lies in a subfolder.
  for (const char* f :
       {"mods/sodium.jar", "mods/anon.jar", "mods/UPPER.JAR", "mods/notes.txt", "plugins/lp.jar", "mods/sub/deep.jar"})
    test::write_file(fs::path(server) / f, fs::path(f).stem().string());

  EXPECT_EQ(build_recipe(*app, server, "  ").error(), "Recipe name can't be empty.");
  Result<ServerRecipe> recipe = build_recipe(*app, server, " Pack ");
  ASSERT_TRUE(recipe.ok()) << recipe.error();
  EXPECT_EQ(recipe->name, "Pack");
  EXPECT_EQ(recipe->platform, "fabric");
  EXPECT_EQ(recipe->mc_version, "1.21.1");
  // The project type follows from the folder the jar is in, and the mods come before the plugins.
  EXPECT_EQ(json::to_compact(recipe->mods),
            R"([{"project_id":"sodium","project_type":"mod"},{"project_id":"lp","project_type":"plugin"}])");

  const std::string file = (dir.path() / "pack.json").string();
  ASSERT_TRUE(export_recipe(*recipe, file).ok());
  const std::string text = test::read_file(file);
  EXPECT_TRUE(
      text.starts_with("{\n  \"name\": \"Pack\",\n  \"platform\": \"fabric\",\n  \"mc_version\": \"1.21.1\",\n  "
                       "\"fields\": {\n    \"ram_mb\": 3072,"));
  // The file ends at the closing brace, with no newline after it.
  EXPECT_TRUE(text.ends_with("\n  ]\n}"));
  // The webhook address must not travel with a shared file, while console commands are part of
  // what a recipe shares, as the next check shows.
  EXPECT_EQ(text.find("T0KEN"), std::string::npos) << "a webhook's token left the server";
  EXPECT_NE(text.find("say down"), std::string::npos);
  Result<ServerRecipe> back = import_recipe(file);
  ASSERT_TRUE(back.ok()) << back.error();
  // Nothing is lost or altered on the way through the file; the comparison covers the whole
  // recipe, settings included.
  EXPECT_EQ(*back, *recipe);

  // The failing project is placed before one that works, so "plugin:zz" among the installs shows
  // that a failure doesn't stop the ones after it.
  back->mods.push_back(RecipeMod{"bad-one", "mod"});
  back->mods.push_back(RecipeMod{"zz", "plugin"});
  const std::string fresh = (dir.path() / "fresh").string();
  fs::create_directories(fresh);
  Result<Strings> failed = test::run_task(*app, apply_recipe_to_new_server(*app, *back, fresh));
  // A failed install doesn't fail the whole application: the result is a success whose value lists
  // the failures as "id: message".
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(*failed, (Strings{"bad-one: No version of this mod supports fabric 1.21."}));
  EXPECT_EQ(installs, (Strings{"mod:sodium", "plugin:lp", "mod:bad-one", "plugin:zz"}));
  EXPECT_EQ(load_server_config(fresh).ram_mb, 3072u);
  EXPECT_EQ(load_server_config(fresh).backup_interval_hours, 1u);

  // Settings that cannot be written: nothing is installed.
  installs.clear();
  // The target folder doesn't exist. An empty install list shows that the settings are written
  // before the first project is installed.
  EXPECT_FALSE(test::run_task(*app, apply_recipe_to_new_server(*app, *back, (dir.path() / "missing").string())).ok());
  EXPECT_TRUE(installs.empty());
}

// A jar linked from the server's mods and a plugins folder that is a link, both leading to a
// sibling folder: neither is read into the recipe.
TEST_F(Recipes, LinksAmongTheJarsAreNotRead) {
  test::write_file(fs::path(server) / "fabric-server-launch.jar", "");
  ASSERT_TRUE(update_server_config(server, [](ServerConfig& c) { c.created_mc_version = "1.21.1"; }).ok());
  const fs::path outside = dir.path() / "outside";
  // These jars carry readable project ids, so if either link were followed, "secret" or "outer"
  // would show up in the recipe.
  test::write_file(outside / "secret.jar", "secret");
  test::write_file(outside / "plugins/outer.jar", "outer");
  test::write_file(fs::path(server) / "mods/own.jar", "own");
  // Two kinds of link are covered: a single jar inside a real mods folder, and a whole plugins
  // folder.
  fs::create_symlink(outside / "secret.jar", fs::path(server) / "mods/secret.jar");
  fs::create_symlink(outside / "plugins", fs::path(server) / "plugins");
  Result<ServerRecipe> recipe = build_recipe(*app, server, "Pack");
  // The links are passed over, not treated as an error: the build succeeds with the one real jar.
  ASSERT_TRUE(recipe.ok()) << recipe.error();
  EXPECT_EQ(json::to_compact(recipe->mods), R"([{"project_id":"own","project_type":"mod"}])");
}

// A shared recipe edited to op someone every hour and on every join, and to send each join to a
// stranger's address: all of it arrives, none of it switched on until the user does.
TEST_F(Recipes, SharedAutomationArrivesSwitchedOff) {
  Result<ServerRecipe> recipe = import_recipe(KW_SOURCE_DIR "/tests/unit/fixtures/recipes/hostile.json");
  ASSERT_TRUE(recipe.ok()) << recipe.error();
  // Importing leaves the switches as the file has them. Both must be on here, or the checks for
  // "off" further down would prove nothing.
  ASSERT_TRUE(recipe->fields.scheduled_commands.at(0).enabled);
  ASSERT_TRUE(recipe->fields.automation_rules.at(0).enabled);
  const std::string fresh = (dir.path() / "fresh").string();
  fs::create_directories(fresh);
  ASSERT_TRUE(test::run_task(*app, apply_recipe_to_new_server(*app, *recipe, fresh)).ok());

  const ServerConfig c = load_server_config(fresh);
  ASSERT_EQ(c.scheduled_commands.size(), 1u);
  const ScheduledCommand& op = c.scheduled_commands[0];
  EXPECT_EQ(op.command, "op Mallory");
  EXPECT_EQ(op.interval_hours, 1u);
  EXPECT_FALSE(op.enabled);
  // Being switched off is enough to keep the command from being due now; the same check turns true
  // once it is enabled below.
  EXPECT_FALSE(scheduled_command_due(op, unix_now()));
  ASSERT_EQ(c.automation_rules.size(), 1u);
  const AutomationRule& join = c.automation_rules[0];
  EXPECT_EQ(join.trigger, "player_join");
  // The actions arrive exactly as the file gave them, so the user can inspect what the rule would
  // do before turning it on.
  EXPECT_EQ(join.actions, recipe->fields.automation_rules[0].actions);
  EXPECT_FALSE(join.enabled);

  // Turned on by hand, they run as any other.
  ASSERT_TRUE(set_scheduled_command_enabled(fresh, op.id, true).ok());
  ASSERT_TRUE(set_automation_rule_enabled(fresh, join.id, true).ok());
  const ServerConfig on = load_server_config(fresh);
  EXPECT_TRUE(scheduled_command_due(on.scheduled_commands.at(0), unix_now()));
  EXPECT_TRUE(on.automation_rules.at(0).enabled);
}

// What a recipe may hold is bounded at import, so that applying one never grows a configuration past
// what is read back; the largest recipe within the bounds imports and applies.
TEST_F(Recipes, ImportRefusesWhatPassesTheBounds) {
  const ScheduledCommand command{"1-0", "say hi", 1, true, std::nullopt};
  AutomationRule rule;
  rule.id = "2-0";
  rule.trigger = "scheduled";
  // Exactly 2048 bytes, the longest command allowed; the case with 2049 further down is the first
  // length refused.
  rule.actions = {{"run_command", std::string(2048, 'a'), std::nullopt}};
  // Starts from a small valid recipe and applies one change, so that each refused case breaks a
  // single bound and its message can't come from another.
  auto recipe_with = [&](const std::function<void(ServerRecipe&)>& change) {
    ServerRecipe r{"R", "paper", "1.21.1", {}, {}};
    r.fields.jvm_flag_preset = "default";
    r.fields.scheduled_commands = {command};
    r.fields.automation_rules = {rule};
    change(r);
    return r;
  };
  // Name, commands, rules and actions all sit at their limits: 100 commands and 100 × 20 actions
  // of 2048 bytes make 4,300,800 bytes of command text. The resize to 20 keeps a rule's first
  // action and adds 19 copies.
  const ServerRecipe largest = recipe_with([&](ServerRecipe& r) {
    r.name = std::string(256, 'n');
    r.fields.scheduled_commands.assign(100, {"1-0", std::string(2048, 'a'), 1, true, std::nullopt});
    r.fields.automation_rules.assign(100, rule);
    for (AutomationRule& each : r.fields.automation_rules) each.actions.resize(20, rule.actions[0]);
  });
  const std::string prefix = "Recipe can't be used: ";
  const struct {
    ServerRecipe recipe;
    std::string expected;  // "ok" or the error
  } cases[] = {
      {largest, "ok"},
      {recipe_with([&](ServerRecipe& r) { r.fields.scheduled_commands.resize(101, command); }),
       prefix + "Too many scheduled commands: 101 (at most 100)."},
      {recipe_with([&](ServerRecipe& r) { r.fields.automation_rules.resize(101, rule); }),
       prefix + "Too many automation rules: 101 (at most 100)."},
      {recipe_with([&](ServerRecipe& r) {
         // About 5.5 MB of JSON: below the file limit, far past what a configuration holds once indented.
         r.fields.automation_rules[0].actions.resize(100000, AutomationAction{"run_command", "say", std::nullopt});
       }),
       prefix + "Automation rule 1: Too many actions in one rule: 100000 (at most 20)."},
      {recipe_with([&](ServerRecipe& r) {
         // Added after the valid command, so the message says "Scheduled command 2": positions are
         // counted from 1.
         r.fields.scheduled_commands.push_back(ScheduledCommand{"x", std::string(2049, 'a'), 1, true, std::nullopt});
       }),
       prefix + "Scheduled command 2: The console command is too long: 2049 bytes (at most 2048)."},
      {recipe_with([&](ServerRecipe& r) {
         // The rule already has one valid action, which makes this one "Action 2".
         r.fields.automation_rules[0].actions.push_back({"run_webhook", std::nullopt, std::string(2049, 'h')});
       }),
       prefix + "Automation rule 1: Action 2: The webhook address is too long: 2049 bytes (at most 2048)."},
      {recipe_with([&](ServerRecipe& r) { r.fields.jvm_flag_preset = std::string(257, 'j'); }),
       prefix + "The JVM flag preset is too long: 257 bytes (at most 256)."},
      {recipe_with([&](ServerRecipe& r) { r.name = std::string(257, 'n'); }),
       prefix + "The recipe's name is too long: 257 bytes (at most 256)."},
  };
  const fs::path file = dir.path() / "r.json";
  for (const auto& c : cases) {
    test::write_file(file, json::to_compact(c.recipe));
    Result<ServerRecipe> r = import_recipe(file.string());
    EXPECT_EQ(r ? "ok" : r.error(), c.expected);
  }
  const std::string fresh = (dir.path() / "fresh").string();
  fs::create_directories(fresh);
  // Import alone doesn't show that the bounds are tight enough. The largest recipe is also
  // applied, and its 100 rules are read back from the configuration that was written.
  Result<Strings> applied = test::run_task(*app, apply_recipe_to_new_server(*app, largest, fresh));
  ASSERT_TRUE(applied.ok()) << applied.error();
  EXPECT_EQ(load_server_config(fresh).automation_rules.size(), 100u);
}

// A console line holding CR, LF or NUL would reach the server as several commands: a recipe or a
// template carrying one is refused wherever it comes in, and a server holding one (a file written
// before the check) makes neither.
TEST_F(Recipes, ConsoleLinesWithBreaksAreRefusedFromRecipesAndTemplates) {
  const std::string fresh = (dir.path() / "fresh").string();
  fs::create_directories(fresh);
  // Each broken line is tried in both places that hold console commands, a scheduled command and a
  // rule's action, and through every entry point used below.
  for (const auto& c : test::broken_console_lines()) {
    const std::string in_command = "Scheduled command 1: " + c.error;
    const std::string in_rule = "Automation rule 1: Action 2: " + c.error;
    // The fields come from the fixture's server, whose rule has the webhook first and the command
    // second; that is why the command is actions[1] and the message says "Action 2".
    ServerRecipe recipe{"R", "paper", "1.21.1", template_fields_from_config(server), {{"sodium", "mod"}}};
    // Copied before the scheduled command is broken, so each of the two recipes has exactly one
    // bad line.
    ServerRecipe in_a_rule = recipe;
    recipe.fields.scheduled_commands[0].command = c.line;
    in_a_rule.fields.automation_rules[0].actions[1].command = c.line;

    const fs::path file = dir.path() / "r.json";
    test::write_file(file, json::to_compact(recipe));
    EXPECT_EQ(test::error_of(import_recipe(file.string())), "Recipe can't be used: " + in_command);
    test::write_file(file, json::to_compact(in_a_rule));
    EXPECT_EQ(test::error_of(import_recipe(file.string())), "Recipe can't be used: " + in_rule);
    // A recipe the page hands over without importing it.
    EXPECT_EQ(test::error_of(test::run_task(*app, apply_recipe_to_new_server(*app, recipe, fresh))), in_command);
    // Applying checks the lines itself and reports them without the "Recipe can't be used: " that
    // import puts in front.
    EXPECT_EQ(test::error_of(test::run_task(*app, apply_recipe_to_new_server(*app, in_a_rule, fresh))), in_rule);
    // The recipe lists sodium, which would have been recorded here had the check come after the
    // installs.
    EXPECT_TRUE(installs.empty());

    // Stored through save_config_templates, which takes the list as it is; save_config_template
    // would refuse such a line. It also replaces the whole list, so each round starts with this
    // one template.
    ServerTemplate stored{"7", "T", 1, in_a_rule.fields};
    ASSERT_TRUE(save_config_templates(*app, {stored}).ok());
    EXPECT_EQ(test::error_of(apply_config_template(*app, "7", fresh)), in_rule);
    // No configuration was written to the folder, neither by this template nor by the recipes
    // applied to it just before.
    EXPECT_FALSE(fs::exists(server_config_path(fresh)));

    // A server whose file already holds such a line.
    const std::string old = (dir.path() / "old").string();
    fs::create_directories(old);
    test::write_file(fs::path(old) / "fabric-server-launch.jar", "");
    // update_server_config accepts the broken line, which is how the test gets it into the file.
    // The version and the launcher jar are there so that build_recipe has no other reason to
    // refuse.
    ASSERT_TRUE(update_server_config(old, [&](ServerConfig& cfg) {
                  cfg.created_mc_version = "1.21.1";
                  cfg.scheduled_commands = recipe.fields.scheduled_commands;
                }).ok());
    EXPECT_EQ(test::error_of(save_config_template(*app, "from old", old)), in_command);
    EXPECT_EQ(test::error_of(build_recipe(*app, old, "from old")), in_command);
    // Still only the template stored above: the refused save added nothing.
    EXPECT_EQ(list_config_templates(*app)->size(), 1u);
  }
}

// Two refusals: a server whose Minecraft version is unknown, and one whose platform recipes don't
// cover.
TEST_F(Recipes, BuildRefusals) {
  EXPECT_EQ(build_recipe(*app, server, "x").error(), "This server's Minecraft version couldn't be determined.");
  test::write_file(fs::path(server) / "purpur-1.21.jar", "");
  test::write_file(fs::path(server) / "version_history.json", R"j({"currentVersion":"git-Purpur-2000 (MC: 1.21)"})j");
  // With the version now known, the build gets past the first refusal and reaches the platform
  // check.
  ASSERT_TRUE(update_server_config(server, [](ServerConfig& c) { c.created_mc_version = "1.21"; }).ok());
  Result<ServerRecipe> r = build_recipe(*app, server, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("Recipes aren't supported for ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" servers yet - only Vanilla, Paper, Fabric, Forge, and NeoForge.")) << r.error();
}

TEST_F(Recipes, ImportChecks) {
  // An unfamiliar JVM preset is accepted, as are missing optional fields such as max_backups; the
  // recipe built around this text also has an unknown "extra" key, which import ignores.
  const std::string fields =
      R"({"ram_mb":1,"jvm_flag_preset":"odd","backup_enabled":false,"backup_interval_hours":0,"restart_enabled":false,)"
      R"("restart_interval_hours":0,"scheduled_commands":[],"automation_rules":[]})";
  // `name` and `mods` are pasted in as raw JSON, so a caller must quote the name itself; the
  // platform and version get their quotes here.
  auto recipe = [&](const std::string& name, const std::string& platform, const std::string& version,
                    const std::string& mods) {
    return R"({"name":)" + name + R"(,"platform":")" + platform + R"(","mc_version":")" + version + R"(","fields":)" +
           fields + R"(,"mods":)" + mods + R"(,"extra":1})";
  };
  std::string many = "[";
  // Entries p0 to p500, 501 in all, one more than a recipe may list.
  for (int i = 0; i < 501; ++i)
    many += std::string(i ? "," : "") + R"({"project_id":"p)" + std::to_string(i) + R"(","project_type":"mod"})";
  // Cutting at the last ",{" drops p500 and leaves the 500 entries p0 to p499, the most that is
  // accepted.
  const std::string five_hundred = many.substr(0, many.rfind(",{")) + "]";
  many += "]";
  // Some cases hold two faults to fix the order of checks: a blank name is reported before a bad
  // mod entry, and of two bad entries the first is named. "Plugin" is refused for its capital
  // letter. Column 12 in the missing-field message is the closing brace of the 12-character text.
  const struct {
    std::string text;
    std::string expected;  // "ok" or the error
  } cases[] = {
      {recipe(R"("R")", "paper", "1.21.1", five_hundred), "ok"},
      {recipe(R"("R")", "paper", "1.21.1", many), "Recipe lists too many mods to be valid."},
      {recipe(R"("  ")", "paper", "1.21.1", R"([{"project_id":"a","project_type":"x"}])"), "Recipe has no name."},
      {recipe(
           R"("R")", "paper", "1.21.1",
           R"([{"project_id":"a","project_type":"mod"},{"project_id":"b","project_type":"Plugin"},{"project_id":"c","project_type":"x"}])"),
       "Recipe has an invalid mod entry: Plugin"},
      {recipe(R"("R")", "purpur", "1.21.1", "[]"), "Recipe has an unknown platform: purpur"},
      {recipe(R"("R")", "paper", "1.21&x=1", "[]"), "Recipe has an invalid Minecraft version: 1.21&x=1"},
      {recipe(R"("R")", "paper", "1.21", R"([{"project_id":"../../v2/x","project_type":"mod"}])"),
       "Recipe has an invalid mod entry: ../../v2/x"},
      {R"({"name":"R"})", "Not a valid recipe file: missing field `platform` at line 1 column 12"},
      {"not json", "Not a valid recipe file: expected ident at line 1 column 2"},
      {"\xff\xfe", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    const fs::path file = dir.path() / "r.json";
    test::write_file(file, c.text);
    Result<ServerRecipe> r = import_recipe(file.string());
    // The case is identified by its first 80 characters, since the texts with 500 mods would swamp
    // the output.
    EXPECT_EQ(r ? "ok" : r.error(), c.expected) << c.text.substr(0, 80);
  }
  // A file that can't be opened gives the system's own message, without the "Not a valid recipe
  // file" prefix used for bad content.
  EXPECT_EQ(import_recipe((dir.path() / "none.json").string()).error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kw
