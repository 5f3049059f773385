#include "backup/commands.h"

#include "backup/backup.h"
#include "backup/cloud.h"
#include "backup/restore.h"
#include "backup/schedule.h"
#include "binding/invoke.h"
#include "config_history/config_history.h"
#include "config_search/config_search.h"
#include "server_files/files.h"
#include "server_files/properties.h"
#include "server_files/world.h"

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
  bind_command<&restore_snapshot>(b, "restore_snapshot");
  bind_command<&get_secondary_backup_dir>(b, "get_secondary_backup_dir");
  bind_command<&set_secondary_backup_dir>(b, "set_secondary_backup_dir");
  // Cloud backup.
  bind_command<&get_cloud_backup_settings>(b, "get_cloud_backup_settings");
  bind_command<&set_cloud_backup_settings>(b, "set_cloud_backup_settings");
  bind_command<&has_s3_secret_key>(b, "has_s3_secret_key");
  bind_command<&save_s3_secret_key>(b, "save_s3_secret_key");
  bind_command<&clear_s3_secret_key>(b, "clear_s3_secret_key");
  // Configuration history and search.
  bind_command<&list_config_revisions>(b, "list_config_revisions");
  bind_command<&diff_config_revision>(b, "diff_config_revision");
  bind_command<&revert_config_revision>(b, "revert_config_revision");
  bind_command<&build_config_index>(b, "build_config_index");
  // server.properties.
  bind_command<&get_server_properties>(b, "get_server_properties");
  bind_command<&set_server_properties>(b, "set_server_properties");
  // Server files.
  bind_command<&list_server_files>(b, "list_server_files");
  bind_command<&add_server_files>(b, "add_server_files");
  bind_command<&remove_server_file>(b, "remove_server_file");
  bind_command<&rename_server_file>(b, "rename_server_file");
  bind_command<&read_server_file_text>(b, "read_server_file_text");
  bind_command<&write_server_file_text>(b, "write_server_file_text");
  bind_command<&extract_server_zip>(b, "extract_server_zip");
  bind_command<&list_plugin_configs>(b, "list_plugin_configs");
  bind_command<&list_server_folders>(b, "list_server_folders");
  bind_command<&create_server_folder>(b, "create_server_folder");
  bind_command<&write_server_icon>(b, "write_server_icon");
  bind_command<&write_text_file>(b, "write_text_file");
  // World information.
  bind_command<&get_world_info>(b, "get_world_info");
  bind_command<&get_live_map_info>(b, "get_live_map_info");
}

}  // namespace kw
