#pragma once
// The page's commands of the configuration history's bodies.

namespace kw {
class CommandRegistry;

void register_config_history_commands(CommandRegistry& registry);

}  // namespace kw
