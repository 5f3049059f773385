/*
 * Builds recipes from a server folder, writes and reads them as JSON files, and applies them to a
 * new server. Building and importing put the settings through the same check, so settings that an
 * import would refuse are not handed out by a build. Reading jars and installing projects go
 * through hooks kept per App; building and applying each take one copy of them and then work
 * without the lock. Applying writes the settings first, so when they are refused no install is
 * started.
 */
#include "server_templates/recipes.h"

#include <algorithm>
#include <mutex>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/text.h"
#include "lib/utf8.h"
#include "settings/detection.h"
#include "settings/template_fields.h"
#include "version_apis/version_lists.h"

namespace kw {

namespace fs = std::filesystem;

namespace {

// Compared with ">", so a recipe with exactly 500 entries still passes and one with 501 is
// refused.
constexpr size_t kMaxRecipeMods = 500;
const std::string kRecipeRefused = "Recipe can't be used: ";

// Both the setter and current_support take `mu`, since the hooks may be replaced while a command
// on another thread copies them.
struct RecipeModPart {
  std::mutex mu;
  RecipeModSupport support;
};

// Returns a copy so that the mutex is free again before a hook runs; an install may suspend for
// long.
RecipeModSupport current_support(App& app) {
  RecipeModPart& part = app.part<RecipeModPart>();
  std::lock_guard lock(part.mu);
  return part.support;
}

// The recipe platform of a detected one; none for the others.
std::optional<std::string> recipe_platform(std::string_view detected) {
  // The match is exact and case-sensitive: "Paper" gives "paper", while "paper" itself gives none.
  static constexpr std::pair<std::string_view, std::string_view> kMap[] = {
      {"Vanilla", "vanilla"}, {"Paper", "paper"}, {"Fabric", "fabric"}, {"Forge", "forge"}, {"NeoForge", "neoforge"}};
  for (const auto& [from, to] : kMap)
    if (from == detected) return std::string(to);
  return std::nullopt;
}

// These must stay the same names as the right-hand column of kMap, or a recipe built here would be
// refused on import.
bool is_recipe_platform(std::string_view p) {
  return p == "vanilla" || p == "paper" || p == "fabric" || p == "forge" || p == "neoforge";
}

// The projects the jars of the content folder `sub` name, each jar read from the file opened below
// the server folder. A link (the folder itself or a jar) is passed over: it may lead anywhere.
void collect_mods(const ServerRoot& root, const std::string& sub, std::string_view type, const RecipeModSupport& s,
                  std::vector<RecipeMod>& out) {
  if (!s.read_project_id) return;
  std::vector<ServerRoot::Entry> entries;
  // A folder that can't be listed, such as a missing "plugins", adds nothing and is no error.
  if (root.list(sub, entries) != 0) return;
  for (const auto& e : entries) {
    // Only the last extension counts, in lower case: "a.jar" is read, "a.JAR" and "a.jar.disabled"
    // are not.
    if (fs::path(e.name).extension() != ".jar") continue;
    bool not_regular = false;
    UniqueFd jar(open_regular_file_beneath(root.fd(), sub + "/" + e.name, not_regular));
    if (!jar) continue;
    // The hook only borrows the descriptor; `jar` keeps it and closes it at the end of this turn.
    if (std::optional<std::string> id = s.read_project_id(jar.get()))
      out.push_back(RecipeMod{std::move(*id), std::string(type)});
  }
}

}  // namespace

void set_recipe_mod_support(App& app, RecipeModSupport s) {
  RecipeModPart& part = app.part<RecipeModPart>();
  std::lock_guard lock(part.mu);
  part.support = std::move(s);
}

Result<ServerRecipe> build_recipe(App& app, const std::string& folder, const std::string& name) {
  const std::string trimmed(trim_unicode(name));
  if (trimmed.empty()) return err("Recipe name can't be empty.");
  ServerInfo info = get_server_info(folder);
  if (!info.version) return err("This server's Minecraft version couldn't be determined.");
  std::optional<std::string> platform = recipe_platform(info.platform);
  if (!platform)
    return err("Recipes aren't supported for " + info.platform +
               " servers yet - only Vanilla, Paper, Fabric, Forge, and NeoForge.");
  ServerRecipe recipe;
  recipe.name = trimmed;
  recipe.platform = std::move(*platform);
  recipe.mc_version = std::move(*info.version);
  const RecipeModSupport s = current_support(app);
  // When the folder can't be opened this way, the recipe simply lists no mods.
  if (auto root = ServerRoot::open(folder)) {
    collect_mods(*root, "mods", "mod", s, recipe.mods);
    collect_mods(*root, "plugins", "plugin", s, recipe.mods);
  }
  recipe.fields = template_fields_from_config(folder);
  // A server written before its commands were checked would make a recipe no one can import.
  if (auto p = template_fields_problem(recipe.fields)) return err(*p);
  return recipe;
}

Status export_recipe(const ServerRecipe& recipe, const std::string& dest_path) {
  return write_file_atomically(dest_path, json::to_indented(recipe));
}

Result<ServerRecipe> import_recipe(const std::string& src_path) {
  ReadOutcome file = read_whole_file(src_path);
  if (!file.text) return err(file.error_text());
  if (!is_valid_utf8(*file.text)) return err("stream did not contain valid UTF-8");
  Result<ServerRecipe> recipe = json::from_text<ServerRecipe>(*file.text);
  if (!recipe) return err("Not a valid recipe file: " + recipe.error());
  // Trimming serves this test only: a name of nothing but spaces is refused, while " My pack " is
  // kept with its spaces.
  if (trim_unicode(recipe->name).empty()) return err("Recipe has no name.");
  if (recipe->mods.size() > kMaxRecipeMods) return err("Recipe lists too many mods to be valid.");
  // The types are checked in a loop of their own, so a wrong type in the last entry is reported
  // before a bad id in the first.
  for (const auto& m : recipe->mods)
    if (m.project_type != "mod" && m.project_type != "plugin")
      return err("Recipe has an invalid mod entry: " + m.project_type);
  // The platform, the version and the project ids end up in service addresses.
  if (!is_recipe_platform(recipe->platform)) return err("Recipe has an unknown platform: " + recipe->platform);
  // A version such as "1.21.1" passes; one with a slash in it does not.
  if (!version_for_url(recipe->mc_version))
    return err("Recipe has an invalid Minecraft version: " + recipe->mc_version);
  for (const auto& m : recipe->mods)
    if (!version_for_url(m.project_id)) return err("Recipe has an invalid mod entry: " + m.project_id);
  // What it would write into a server's configuration: bounded, and only console lines that stay
  // one line.
  if (auto p = text_length_problem("The recipe's name", recipe->name, kMaxShortTextBytes))
    return err(kRecipeRefused + *p);
  if (auto p = template_fields_problem(recipe->fields)) return err(kRecipeRefused + *p);
  return recipe;
}

Task<Result<std::vector<std::string>>> apply_recipe_to_new_server(App& app, ServerRecipe recipe, std::string folder) {
  // The lambda may hold references because both parameters live in the coroutine's frame, which
  // stays suspended here until the work is done.
  Status applied =
      co_await app.runtime().run_blocking([&recipe, &folder] { return apply_template_fields(folder, recipe.fields); });
  if (!applied) co_return std::move(applied).take_error();
  // One copy serves the whole run: hooks replaced meanwhile take effect from the next run.
  const RecipeModSupport s = current_support(app);
  std::vector<std::string> failures;
  for (const auto& m : recipe.mods) {
    // Tested per entry, so without the hook a recipe of three mods yields three failure lines, and
    // one without mods still succeeds.
    if (!s.install_project) {
      failures.push_back(m.project_id + ": Installing mods and plugins from Modrinth isn't available.");
      continue;
    }
    Result<std::string> installed = co_await s.install_project(app, folder, m.project_type, m.project_id);
    // A failed install is noted and the loop goes on; an empty list at the end means that all of
    // them succeeded.
    if (!installed) failures.push_back(m.project_id + ": " + installed.error());
  }
  co_return failures;
}

}  // namespace kw
