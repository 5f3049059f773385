/*
 * Ties the names the page calls to the backup, snapshot and cloud functions, each passed as a
 * template argument so that its signature is known at compile time.
 */
#include "backup/commands.h"

#include "backup/backup.h"
#include "backup/cloud.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "binding/invoke.h"

namespace kw {

void register_backup_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // Backups and snapshots.
  bind_command<&get_backup_settings>(b, "get_backup_settings");
  bind_command<&set_backup_settings>(b, "set_backup_settings");
  bind_command<&create_backup>(b, "create_backup");
  bind_command<&list_backups>(b, "list_backups");
  bind_command<&get_backup_info>(b, "get_backup_info");
  bind_command<&restore_backup>(b, "restore_backup");
  bind_command<&delete_backup>(b, "delete_backup");
  bind_command<&create_snapshot>(b, "create_snapshot");
  bind_command<&list_snapshots>(b, "list_snapshots");
  // Runs the same steps as restore_backup, the refusal while the server runs included; only the
  // folder the file name is looked up in differs.
  bind_command<&restore_snapshot>(b, "restore_snapshot");
  // Reading empties the list: a second call returns nothing until another tidy rolls a restore
  // back, so the caller must show what it gets.
  bind_command<&take_rolled_back_restores>(b, "take_rolled_back_restores");
  bind_command<&get_secondary_backup_dir>(b, "get_secondary_backup_dir");
  bind_command<&set_secondary_backup_dir>(b, "set_secondary_backup_dir");
  // Cloud backup.
  bind_command<&get_cloud_backup_settings>(b, "get_cloud_backup_settings");
  bind_command<&set_cloud_backup_settings>(b, "set_cloud_backup_settings");
  // Answers only whether a key is saved; no command here hands the key itself back.
  bind_command<&has_s3_secret_key>(b, "has_s3_secret_key");
  bind_command<&save_s3_secret_key>(b, "save_s3_secret_key");
  bind_command<&clear_s3_secret_key>(b, "clear_s3_secret_key");
}

}  // namespace kw
