/*
 * Binds the mod and plugin commands to the functions that carry them out, in one call on the given
 * registry. The functions come from the included modules, and nothing here runs them.
 */
#include "mods/commands.h"

#include "binding/invoke.h"
#include "mod_compatibility/compat.h"
#include "modrinth/browse.h"
#include "modrinth/install.h"
#include "modrinth/modpack.h"
#include "plugin_updates/apply_update.h"
#include "plugin_updates/update_check.h"

namespace kw {

void register_mods_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is fixed at compile time while the name is separate text that the compiler does
  // not compare with it. Renaming a function therefore leaves its command name as it was, and a
  // mistyped name still compiles.
  bind_command<&search_modrinth_projects>(b, "search_modrinth_projects");
  bind_command<&get_trending_modrinth_projects>(b, "get_trending_modrinth_projects");
  bind_command<&search_modrinth_modpacks>(b, "search_modrinth_modpacks");
  bind_command<&get_modrinth_project_versions>(b, "get_modrinth_project_versions");
  bind_command<&get_modrinth_modpack_versions>(b, "get_modrinth_modpack_versions");
  bind_command<&get_modrinth_project_details>(b, "get_modrinth_project_details");
  bind_command<&install_modrinth_project>(b, "install_modrinth_project");
  bind_command<&install_modrinth_project_version>(b, "install_modrinth_project_version");
  bind_command<&install_modrinth_modpack>(b, "install_modrinth_modpack");
  bind_command<&check_plugin_updates>(b, "check_plugin_updates");
  bind_command<&update_plugin>(b, "update_plugin");
  bind_command<&check_mod_compatibility>(b, "check_mod_compatibility");
  bind_command<&check_single_mod_compatibility>(b, "check_single_mod_compatibility");
}

}  // namespace kw
