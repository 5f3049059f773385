#pragma once
// What a server's world looks like on disk, and its web map.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/replies.h"

namespace kw {

// The world's name: `level-name` of server.properties, "world" when missing.
std::string level_name(const std::string& folder);
// The world folders of a Minecraft server: the level name, then with "_nether" and "_the_end"
// appended, whether or not they exist or are links. Empty when the level name leads outside the
// server folder by its text or through a link on its way.
std::vector<std::string> world_folder_names(const std::string& folder);

// The total size of the files under a folder (links followed, each real folder counted once); 0
// for a folder that can't be listed.
uint64_t directory_size(const std::filesystem::path& folder);
// The port given for `key` in a map plugin's configuration ("key: 8123", "key = 8123").
std::optional<uint16_t> read_map_port(const std::filesystem::path& file, std::string_view key);

// ---- commands
WorldInfo get_world_info(const std::string& folder);
std::optional<LiveMapInfo> get_live_map_info(const std::string& folder);

}  // namespace kw
