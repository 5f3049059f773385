#pragma once
// What a server folder runs: its platform (server software) and Minecraft version, told from the
// folder's jar, libraries and version files, with the user's manual version first. Never fails.
#include <optional>
#include <string>
#include <string_view>

#include "records/settings_replies.h"

namespace kw {

// The platform texts, in the order they are tested.
inline constexpr const char* kPlatformModdedUndetected = "Fabric/Forge (modded, exact loader undetected)";
inline constexpr const char* kPlatformBukkitUndetected = "Bukkit-family (exact flavor undetected)";

ServerInfo get_server_info(const std::string& folder);

// The first Minecraft-version-like run in `text`: digits and dots, at most two dots, trailing dots
// dropped, at least two parts of one or two digits each ("1.21.4" in paper-1.21.4-196.jar).
std::optional<std::string> find_mc_version_in_text(std::string_view text);

}  // namespace kw
