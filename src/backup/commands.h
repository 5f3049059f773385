#pragma once
// The page's commands of backups, snapshots and cloud backup.

namespace kw {
class CommandRegistry;

void register_backup_commands(CommandRegistry& registry);

}  // namespace kw
