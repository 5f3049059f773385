#pragma once
// The page's commands of the configuration search's bodies.

namespace kw {
class CommandRegistry;

void register_config_search_commands(CommandRegistry& registry);

}  // namespace kw
