/*
 * Binds ten command names to the functions that list versions and resolve downloads, one pair for
 * each distribution.
 */
#include "version_apis/commands.h"

#include "binding/invoke.h"
#include "version_apis/download_resolution.h"
#include "version_apis/version_lists.h"

namespace kw {

void register_version_apis_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The function is a template argument and the command's name is separate text, so renaming the
  // function does not rename the command; the string has to be changed by itself.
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
}

}  // namespace kw
