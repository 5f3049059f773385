/*
 * Ties command names to the functions that carry them out. Each name is what a caller asks the
 * registry for, so renaming one here breaks its callers even when the function stays the same.
 */
#include "server_creation/commands.h"

#include "binding/invoke.h"
#include "server_creation/clone.h"
#include "server_creation/create.h"
#include "server_creation/import.h"
#include "server_creation/rust_server.h"

namespace kw {

void register_server_creation_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  bind_command<&create_server>(b, "create_server");
  bind_command<&create_rust_server>(b, "create_rust_server");
  bind_command<&clone_server>(b, "clone_server");
  bind_command<&scan_existing_install>(b, "scan_existing_install");
  bind_command<&import_existing_server>(b, "import_existing_server");
}

}  // namespace kw
