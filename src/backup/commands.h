#pragma once
// The page's commands of backups, server files, server.properties, world information and the
// configuration history and search.

namespace kw {
class CommandRegistry;

void register_backup_commands(CommandRegistry& registry);

}  // namespace kw
