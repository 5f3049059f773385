// The program as it is composed: every hook a part offers to the parts above it is installed by
// connect_subsystems, which the program and the test host both call on their App before its first
// command. A part given no hook answers with a stand-in ("Can't tell whether the server is
// running.", "Command {name} not found", "... is not available in this build"); here each hook is
// asked through what it serves, and must answer as the part behind it does.
//
// The hooks are found in the headers of src/: every free function `void set_...(` or
// `void install_...(`. A new one fails here until it is installed and probed below, or listed as
// installed by nobody on purpose.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "app/setup.h"
#include "lib/app.h"
#include "lib/front_door.h"
#include "platform/plugins.h"
#include "records/json.h"
#include "server_templates/recipes.h"
#include "settings/running_check.h"
#include "unit/support/files.h"
#include "unit/support/run_task.h"
#include "unit/support/temp_dir.h"
#include "unit/support/zip_tools.h"

namespace kw {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Asks one hook of a composed App, failing the test when the part answers as if it had none.
using HookProbe = void (*)(App& app, const fs::path& dir);

void probe_running_check(App& app, const fs::path& dir) {
  Result<bool> running = server_is_running(app, (dir / "server").string());
  ASSERT_TRUE(running.ok()) << running.error();
  EXPECT_FALSE(*running);
}

void probe_command_registry(App& app, const fs::path&) {
  const FrontDoor door{"get_platform"};
  CommandAnswer answer = test::run_task(app, door.call(app, "get_platform", nlohmann::json::object()));
  EXPECT_TRUE(answer.ok) << answer.payload;
}

void probe_recipe_mod_support(App& app, const fs::path& dir) {
  const fs::path server = dir / "fabric";
  test::write_file(server / "fabric-1.20.1.jar", "");
  test::make_zip(server / "mods/a.jar",
                 nlohmann::json::array({{{"name", "META-INF/MANIFEST.MF"}, {"text", "Modrinth-Project-Id: abc\n"}}}));
  Result<ServerRecipe> recipe = build_recipe(app, server.string(), "Probe");
  ASSERT_TRUE(recipe.ok()) << recipe.error();
  EXPECT_EQ(json::to_compact(recipe->mods), R"([{"project_id":"abc","project_type":"mod"}])");
  // A folder of no known version: the installer's own refusal, before it asks Modrinth anything.
  fs::create_directories(dir / "empty");
  Result<Strings> failed = test::run_task(app, apply_recipe_to_new_server(app, *recipe, (dir / "empty").string()));
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(*failed, Strings{"abc: This server's Minecraft version couldn't be determined."});
}

// Hooks the composition installs, by the function that installs them.
const std::map<std::string, HookProbe> kComposedHooks = {
    {"set_server_running_check", &probe_running_check},
    {"install_command_registry", &probe_command_registry},
    {"set_recipe_mod_support", &probe_recipe_mod_support},
};

// Functions of the same form that the program installs nothing through, and why.
const std::map<std::string, std::string> kHooksLeftOut = {
    {"set_relay_status", "records the relay's last status: the relay calls it, it is no hook"},
    {"set_cloud_upload_timings", "a tuning whose defaults the program keeps"},
    {"set_cloud_upload_sizes", "a tuning whose defaults the program keeps"},
    {"set_restore_step_hook", "for tests only"},
    {"set_cloud_request_watch_for_tests", "for tests only"},
    {"set_prune_judged_hook_for_tests", "for tests only"},
    {"set_partial_archive_hook_for_tests", "for tests only"},
    {"set_backup_step_hook_for_tests", "for tests only"},
    {"set_history_step_hook_for_tests", "for tests only"},
    {"set_new_file_step_hook_for_tests", "for tests only"},
    {"set_unnamed_files_for_tests", "for tests only"},
    {"set_refused_calls_for_tests", "for tests only"},
    {"set_stop_watcher_hook_for_tests", "for tests only"},
    {"set_remove_tree_up_hook_for_tests", "for tests only"},
    {"set_remove_tree_enter_hook_for_tests", "for tests only"},
    {"set_emptied_hook_for_tests", "for tests only"},
    {"set_rename_hook_for_tests", "for tests only"},
    {"set_server_folder_removal_hook_for_tests", "for tests only"},
    {"set_walk_look_hook_for_tests", "for tests only"},
    {"set_run_state_checked_hook_for_tests", "for tests only"},
    {"set_start_hook_for_tests", "for tests only"},
    {"set_history_clock_for_tests", "for tests only"},
    {"set_local_api_key_ages_for_tests", "for tests only"},
};

// Every `void set_...(` and `void install_...(` declared at the start of a line in a header of
// src/, outside the composition root itself.
std::set<std::string> declared_setters() {
  const fs::path src = fs::path(KW_SOURCE_DIR) / "src";
  const std::regex setter(R"(^void\s+((set|install)_\w+)\s*\()");
  std::set<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(src)) {
    if (e.path().extension() != ".h" || e.path().parent_path() == src / "app") continue;
    std::ifstream in(e.path());
    std::smatch m;
    for (std::string line; std::getline(in, line);)
      if (std::regex_search(line, m, setter)) found.insert(m[1]);
  }
  return found;
}

TEST(Composition, EveryHookSetterIsInstalledOrSaysWhyNot) {
  const std::set<std::string> declared = declared_setters();
  ASSERT_TRUE(declared.contains("set_recipe_mod_support")) << "the headers were not found";
  for (const auto& name : declared)
    EXPECT_TRUE(kComposedHooks.contains(name) || kHooksLeftOut.contains(name))
        << name << ": a new hook; install it in connect_subsystems and probe it here";
  for (const auto& [name, probe] : kComposedHooks) EXPECT_TRUE(declared.contains(name)) << name << " is gone";
  for (const auto& [name, why] : kHooksLeftOut) EXPECT_TRUE(declared.contains(name)) << name << " is gone";
}

TEST(Composition, EveryHookAnswersAsItsPart) {
  test::TempDir dir;
  // As the program and the test host compose theirs.
  App app(AppOptions{dir / "data", true});
  connect_subsystems(app);
  for (const auto& [name, probe] : kComposedHooks) {
    SCOPED_TRACE(name);
    const fs::path own = dir / name;
    fs::create_directories(own);
    probe(app, own);
  }
  // The plugins served above the desktop layer.
  for (const char* plugin : {"updater"}) EXPECT_TRUE(app.part<PluginServices>().find(plugin)) << plugin;
}

}  // namespace
}  // namespace kw
