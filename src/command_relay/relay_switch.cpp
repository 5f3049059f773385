/*
 * Reads and switches one flag in a server folder's saved configuration, through the shared load
 * and update helpers.
 */
#include "command_relay/relay_switch.h"

#include "settings/server_config.h"

namespace kw {

bool get_farlink_enabled(const std::string& folder) { return load_server_config(folder).farlink_enabled; }

Status set_farlink_enabled(const std::string& folder, bool enabled) {
  return update_server_config(folder, [&](ServerConfig& c) { c.farlink_enabled = enabled; });
}

}  // namespace kw
