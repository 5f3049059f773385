#include "backup/commands.h"

#include "config_history/config_history.h"
#include "lib/invoke.h"
#include "server_files/properties.h"

namespace kw {

void register_backup_commands(CommandRegistry& r) {
  bind_command<&list_config_revisions>(r, "list_config_revisions");
  bind_command<&diff_config_revision>(r, "diff_config_revision");
  bind_command<&revert_config_revision>(r, "revert_config_revision");
  bind_command<&get_server_properties>(r, "get_server_properties");
  bind_command<&set_server_properties>(r, "set_server_properties");
}

}  // namespace kw
