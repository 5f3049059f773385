#include "backup/commands.h"

#include "config_history/config_history.h"
#include "binding/invoke.h"
#include "server_files/files.h"
#include "server_files/properties.h"

namespace kw {

void register_backup_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&list_config_revisions>(r, "list_config_revisions");
  bind_command<&diff_config_revision>(r, "diff_config_revision");
  bind_command<&revert_config_revision>(r, "revert_config_revision");
  bind_command<&get_server_properties>(r, "get_server_properties");
  bind_command<&set_server_properties>(r, "set_server_properties");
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
}

}  // namespace kw
