/*
 * Registers the page's container mode commands: two read and store a server's Docker switch, the
 * third probes the Docker client.
 */
#include "docker_manager/commands.h"

#include "binding/invoke.h"
#include "docker_manager/docker_manager.h"

namespace kw {

void register_docker_manager_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  bind_command<&get_docker_enabled>(b, "get_docker_enabled");
  bind_command<&set_docker_enabled>(b, "set_docker_enabled");
  bind_command<&is_docker_available>(b, "is_docker_available");
}

}  // namespace kw
