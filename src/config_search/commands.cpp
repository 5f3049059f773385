/*
 * Binds the command name the page uses to the coroutine that builds the configuration index.
 */
#include "config_search/commands.h"

#include "binding/invoke.h"
#include "config_search/config_search.h"

namespace kw {

void register_config_search_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  bind_command<&build_config_index>(b, "build_config_index");
}

}  // namespace kw
