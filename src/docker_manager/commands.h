#pragma once
// The page's commands of container mode's bodies.

namespace kw {
class CommandRegistry;

void register_docker_manager_commands(CommandRegistry& registry);

}  // namespace kw
