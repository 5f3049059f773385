#pragma once
// The commands whose owner is settings: the server registry, the application settings and the
// server's general settings.

namespace kw {
class CommandRegistry;

void register_settings_commands(CommandRegistry& registry);

}  // namespace kw
