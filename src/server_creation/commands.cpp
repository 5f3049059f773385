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
  CommandBinder b(registry, __FILE__);
  bind_command<&fetch_vanilla_versions>(b, "fetch_vanilla_versions");
  bind_command<&fetch_paper_versions>(b, "fetch_paper_versions");
  bind_command<&fetch_fabric_game_versions>(b, "fetch_fabric_game_versions");
  bind_command<&fetch_forge_game_versions>(b, "fetch_forge_game_versions");
  bind_command<&fetch_neoforge_game_versions>(b, "fetch_neoforge_game_versions");
  bind_command<&resolve_vanilla_download>(b, "resolve_vanilla_download");
  bind_command<&resolve_paper_download>(b, "resolve_paper_download");
  bind_command<&resolve_fabric_download>(b, "resolve_fabric_download");
  bind_command<&resolve_forge_download>(b, "resolve_forge_download");
  bind_command<&resolve_neoforge_download>(b, "resolve_neoforge_download");

  bind_command<&create_server>(b, "create_server");
  bind_command<&create_rust_server>(b, "create_rust_server");
  bind_command<&clone_server>(b, "clone_server");
  bind_command<&scan_existing_install>(b, "scan_existing_install");
  bind_command<&import_existing_server>(b, "import_existing_server");

  bind_command<&list_config_templates>(b, "list_config_templates");
  bind_command<&save_config_template>(b, "save_config_template");
  bind_command<&apply_config_template>(b, "apply_config_template");
  bind_command<&delete_config_template>(b, "delete_config_template");
  bind_command<&build_recipe>(b, "build_recipe");
  bind_command<&export_recipe>(b, "export_recipe");
  bind_command<&import_recipe>(b, "import_recipe");
  bind_command<&apply_recipe_to_new_server>(b, "apply_recipe_to_new_server");
}

}  // namespace kw
