#pragma once
// The page's commands of mods and plugins: Modrinth browse and installs, modpacks, plugin updates
// and the mod compatibility check.

namespace kw {
class CommandRegistry;

void register_mods_commands(CommandRegistry& registry);

}  // namespace kw
