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
  CommandBinder r(registry, __FILE__);
  // Backups and snapshots.
  bind_command<&get_backup_settings>(r, "get_backup_settings");
  bind_command<&set_backup_settings>(r, "set_backup_settings");
  bind_command<&create_backup>(r, "create_backup");
  bind_command<&list_backups>(r, "list_backups");
  bind_command<&get_backup_info>(r, "get_backup_info");
  bind_command<&restore_backup>(r, "restore_backup");
  bind_command<&delete_backup>(r, "delete_backup");
  bind_command<&create_snapshot>(r, "create_snapshot");
  bind_command<&list_snapshots>(r, "list_snapshots");
  bind_command<&restore_snapshot>(r, "restore_snapshot");
  bind_command<&get_secondary_backup_dir>(r, "get_secondary_backup_dir");
  bind_command<&set_secondary_backup_dir>(r, "set_secondary_backup_dir");
  // Cloud backup.
  bind_command<&get_cloud_backup_settings>(r, "get_cloud_backup_settings");
  bind_command<&set_cloud_backup_settings>(r, "set_cloud_backup_settings");
  bind_command<&has_s3_secret_key>(r, "has_s3_secret_key");
  bind_command<&save_s3_secret_key>(r, "save_s3_secret_key");
  bind_command<&clear_s3_secret_key>(r, "clear_s3_secret_key");
  // Configuration history and search.
  bind_command<&list_config_revisions>(r, "list_config_revisions");
  bind_command<&diff_config_revision>(r, "diff_config_revision");
  bind_command<&revert_config_revision>(r, "revert_config_revision");
  bind_command<&build_config_index>(r, "build_config_index");
  // server.properties.
  bind_command<&get_server_properties>(r, "get_server_properties");
  bind_command<&set_server_properties>(r, "set_server_properties");
  // Server files.
  bind_command<&list_server_files>(r, "list_server_files");
  bind_command<&add_server_files>(r, "add_server_files");
  bind_command<&remove_server_file>(r, "remove_server_file");
  bind_command<&rename_server_file>(r, "rename_server_file");
  bind_command<&read_server_file_text>(r, "read_server_file_text");
  bind_command<&write_server_file_text>(r, "write_server_file_text");
  bind_command<&extract_server_zip>(r, "extract_server_zip");
  bind_command<&list_plugin_configs>(r, "list_plugin_configs");
  bind_command<&list_server_folders>(r, "list_server_folders");
  bind_command<&create_server_folder>(r, "create_server_folder");
  bind_command<&write_server_icon>(r, "write_server_icon");
  bind_command<&write_text_file>(r, "write_text_file");
  // World information.
  bind_command<&get_world_info>(r, "get_world_info");
  bind_command<&get_live_map_info>(r, "get_live_map_info");
}

}  // namespace kw
