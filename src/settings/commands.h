#pragma once
// The page's commands of the server registry, the application settings, the credential store and
// the per-server settings.

namespace kw {
class CommandRegistry;

void register_settings_commands(CommandRegistry& registry);

}  // namespace kw
