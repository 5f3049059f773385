/*
 * Binds the functions that list, diff and revert configuration revisions to the command names
 * under which the registry knows them.
 */
#include "config_history/commands.h"

#include "binding/invoke.h"
#include "config_history/config_history.h"

namespace kw {

void register_config_history_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  bind_command<&list_config_revisions>(b, "list_config_revisions");
  bind_command<&diff_config_revision>(b, "diff_config_revision");
  bind_command<&revert_config_revision>(b, "revert_config_revision");
}

}  // namespace kw
