#pragma once
// What a server's world looks like on disk, and its web map.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/server_root.h"
#include "records/replies.h"

namespace kw {

// The world's name: `level-name` of server.properties, "world" when missing.
std::string level_name(const std::string& folder);
// Why the level name `level` names no world folder, in words that name the setting; none when it
// does (or is empty). A backup takes the world folders whole and a restore replaces them, so a level
// name that is the backups folder ("backups"), lies inside it or holds it (names the server folder
// itself), or names one of the program's own files or folders, is no world. "backups" is compared
// as the filesystem compares names, case counting.
std::optional<std::string> level_name_problem(std::string_view level);
// The world folders of a Minecraft server: the level name, then with "_nether" and "_the_end"
// appended, whether or not they exist or are links. Empty when the level name leads outside the
// server folder by its text, passes through a link on its way (reached below the folder's handle,
// never followed; the path rule's "Refusing unsafe path: {the folders on its way}" goes to
// `problem` when given), or names no world (level_name_problem: its words go to `problem`).
std::vector<std::string> world_folder_names(const std::string& folder, std::string* problem = nullptr);

// The total size of the regular files below the open folder `folder`, walked through descriptors
// without following a link (a link adds nothing); what can't be listed is passed over.
uint64_t directory_size(int folder);
// The port given for `key` in a map plugin's configuration, the file `file` of the server folder
// ("key: 8123", "key = 8123"). None when the file is missing, unreadable or a link.
std::optional<uint16_t> read_map_port(const ServerRoot& root, std::string_view file, std::string_view key);

// ---- commands
WorldInfo get_world_info(const std::string& folder);
std::optional<LiveMapInfo> get_live_map_info(const std::string& folder);

}  // namespace kw
