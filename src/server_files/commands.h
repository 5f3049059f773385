#pragma once
// The page's commands of server files', server.properties' and world information's bodies.

namespace kw {
class CommandRegistry;

void register_server_files_commands(CommandRegistry& registry);

}  // namespace kw
