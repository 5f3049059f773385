#pragma once
// The page's commands of configuration templates' and recipes' bodies.

namespace kw {
class CommandRegistry;

void register_server_templates_commands(CommandRegistry& registry);

}  // namespace kw
