#pragma once
// Server recipes: shareable files describing a Minecraft server — platform, version, the ten
// template settings and the Modrinth projects of its mods and plugins (by project, never by file,
// so whoever applies one gets the versions that fit their server).
//
// Building a recipe asks the mods subsystem which Modrinth project a jar names, and applying one
// asks it to install each project; both are reached through the hooks installed with
// set_recipe_mod_support at set-up.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "lib/runtime.h"
#include "records/recipes.h"

namespace kw {

class App;

struct RecipeModSupport {
  // The Modrinth project id the jar open at `jar` names, or none (never fails). The jar was opened
  // below the server folder without following a link.
  std::function<std::optional<std::string>(int jar)> read_project_id;
  // Installs the fitting version of a project ("mod" or "plugin") into the server: a text on
  // success, or the error.
  std::function<Task<Result<std::string>>(App& app, std::string folder, std::string project_type,
                                          std::string project_id)>
      install_project;
};
// Installs the App's hooks (the composition root, connect_subsystems in src/app, with the mods
// subsystem's read_jar_modrinth_project_id and install_project_for_server; tests their own). A later
// call replaces them. An App composed without them (a test's) has no jar name a project and fails
// every install with "Installing mods and plugins from Modrinth isn't available.".
void set_recipe_mod_support(App& app, RecipeModSupport support);

// The recipe of a server: its detected platform and version, its ten settings, and a RecipeMod for
// every jar (extension exactly ".jar") of `mods` ("mod") and then `plugins` ("plugin"), in listing
// order, whose project can be identified. The jars are listed and opened through the server folder's
// ServerRoot: a link among them, or a content folder that is a link, names nothing. Nothing is written. Errors: "Recipe
// name can't be empty.", "This server's Minecraft version couldn't be determined.", "Recipes aren't supported for
// {} servers yet - only Vanilla, Paper, Fabric, Forge, and NeoForge.", the server's settings'
// template_fields_problem (settings/template_fields.h; a file from before the bounds).
Result<ServerRecipe> build_recipe(App& app, const std::string& folder, const std::string& name);

// Writes the recipe as JSON indented by two spaces (no line break after the last brace), replacing
// the file whole. Errors: the system's text.
Status export_recipe(const ServerRecipe& recipe, const std::string& dest_path);

// Reads and checks a recipe file. Errors, in the order checked: the system's text, "stream did not
// contain valid UTF-8", "Not a valid recipe file: {}", "Recipe has no name.", "Recipe lists too many
// mods to be valid." (over 500), "Recipe has an invalid mod entry: {}" (a project_type other than
// "mod" or "plugin", named), "Recipe has an unknown platform: {}", "Recipe has an invalid Minecraft
// version: {}", "Recipe has an invalid mod entry: {}" (a project id with characters other than
// letters, digits, ".", "-", "+", "_", named), "Recipe can't be used: {}" (a name past
// kMaxShortTextBytes, or the fields' template_fields_problem: too many scheduled commands, rules or
// actions, a text past its bound, a console line with CR, LF or NUL; settings/template_fields.h).
// The recipe comes back as read (the name untrimmed).
Result<ServerRecipe> import_recipe(const std::string& src_path);

// Writes the recipe's settings into the new server's configuration (its scheduled commands and
// automation rules switched off, for the user to turn on), then installs its mods and plugins one
// after another. Answers a line "{project_id}: {error}" per install that failed, in recipe order.
// Error only when the settings cannot be written (then nothing is installed): fields that an import
// would refuse (the page may hand over a recipe it never imported), the save's text.
Task<Result<std::vector<std::string>>> apply_recipe_to_new_server(App& app, ServerRecipe recipe, std::string folder);

}  // namespace kw
