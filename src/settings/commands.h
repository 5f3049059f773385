#pragma once
// The commands whose owner is settings: the server registry, the application settings, the
// credential store and the per-server settings.

namespace kw {
class CommandRegistry;

void register_settings_commands(CommandRegistry& registry);

}  // namespace kw
