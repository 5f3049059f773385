#pragma once
// Whether a server has the LuckPerms permissions plugin, and where its web editor is served, judged
// from the server folder alone (the plugin and its editor are not contacted).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/replies.h"  // LuckPermsInfo

namespace kw {

inline constexpr std::uint16_t kLuckPermsDefaultPort = 8076;

// The port of the first line of a LuckPerms config.yml text that, trimmed, begins with
// "web-editor-port:" and whose value (up to the next ':', trimmed) is a port number ("+" allowed,
// digits only, at most 65535); kLuckPermsDefaultPort when no line gives one. Not read as YAML.
std::uint16_t luckperms_port_from_config(std::string_view text);

// Whether a plugin file name, lower-cased as Unicode does, contains "luckperms" and ends in ".jar".
bool is_luckperms_jar_name(std::string_view name);

// Command "get_luckperms_info" (sync): none unless the folder's "plugins" directory lists an entry
// named like the plugin's jar; then installed, the editor at "http://localhost:{port}" with the port
// of plugins/LuckPerms/config.yml, no command needed. Read through the folder's ServerRoot: a
// "plugins" that is a link counts as none, a link named like the jar as no jar, and a link on the
// way to the configuration as no configuration. Never fails.
std::optional<LuckPermsInfo> get_luckperms_info(std::string folder);

}  // namespace kw
