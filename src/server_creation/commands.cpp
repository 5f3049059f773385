#include "server_creation/commands.h"

#include "binding/invoke.h"
#include "server_creation/clone.h"
#include "server_creation/create.h"
#include "server_creation/import.h"
#include "server_creation/rust_server.h"
#include "server_templates/recipes.h"
#include "server_templates/templates.h"
#include "version_apis/download_resolution.h"
#include "version_apis/version_lists.h"

namespace kw {

void register_server_creation_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&fetch_vanilla_versions>(r, "fetch_vanilla_versions");
  bind_command<&fetch_paper_versions>(r, "fetch_paper_versions");
  bind_command<&fetch_fabric_game_versions>(r, "fetch_fabric_game_versions");
  bind_command<&fetch_forge_game_versions>(r, "fetch_forge_game_versions");
  bind_command<&fetch_neoforge_game_versions>(r, "fetch_neoforge_game_versions");
  bind_command<&resolve_vanilla_download>(r, "resolve_vanilla_download");
  bind_command<&resolve_paper_download>(r, "resolve_paper_download");
  bind_command<&resolve_fabric_download>(r, "resolve_fabric_download");
  bind_command<&resolve_forge_download>(r, "resolve_forge_download");
  bind_command<&resolve_neoforge_download>(r, "resolve_neoforge_download");

  bind_command<&create_server>(r, "create_server");
  bind_command<&create_rust_server>(r, "create_rust_server");
  bind_command<&clone_server>(r, "clone_server");
  bind_command<&scan_existing_install>(r, "scan_existing_install");
  bind_command<&import_existing_server>(r, "import_existing_server");

  bind_command<&list_config_templates>(r, "list_config_templates");
  bind_command<&save_config_template>(r, "save_config_template");
  bind_command<&apply_config_template>(r, "apply_config_template");
  bind_command<&delete_config_template>(r, "delete_config_template");
  bind_command<&build_recipe>(r, "build_recipe");
  bind_command<&export_recipe>(r, "export_recipe");
  bind_command<&import_recipe>(r, "import_recipe");
  bind_command<&apply_recipe_to_new_server>(r, "apply_recipe_to_new_server");
}

}  // namespace kw
