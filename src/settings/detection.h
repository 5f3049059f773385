#pragma once
// What a server folder runs: its server jar and Forge/NeoForge argument files, and its platform
// (server software) and Minecraft version, told from the folder's jar, libraries and version
// files, with the user's manual version first. The launch plan starts what is found here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "lib/server_root.h"
#include "records/server_config.h"
#include "records/settings_replies.h"

namespace kw {

// The platform texts, in the order they are tested.
inline constexpr const char* kPlatformModdedUndetected = "Fabric/Forge (modded, exact loader undetected)";
inline constexpr const char* kPlatformBukkitUndetected = "Bukkit-family (exact flavor undetected)";

// Never fails.
ServerInfo get_server_info(const std::string& folder);
// The same with the server's configuration already loaded (its manual and created versions).
ServerInfo detect_server_info(const std::string& folder, const ServerConfig& config);

// The file name (not the path) of the server folder's server jar: of the entries whose lower-cased
// name ends in ".jar", links aside (a link is no jar of the server, wherever it leads), sorted by
// bytes, the first whose name does not contain "installer", else the first. Errors: "Could not
// read server folder: {}", "No .jar file found in {}. Make sure this folder contains your
// Minecraft server jar.".
Result<std::string> find_server_jar(const ServerRoot& root);
// The same, the folder opened for the search.
Result<std::string> find_server_jar(const std::string& folder);

// The names of the jars directly in the server folder's `subfolder`, links aside, in listing order;
// empty when it cannot be listed or is reached through a link. Never fails.
std::vector<std::string> list_jar_files(const ServerRoot& root, const std::string& subfolder);
// The same, the folder opened for the listing.
std::vector<std::string> list_jar_files(const std::string& folder, const std::string& subfolder);

// Where the search for a Forge/NeoForge argument file stopped, relative to the server folder
// ("/"-separated): the argument file (a regular file), or, from walk_args_file when there is none,
// the first link met where the search would have looked (a link at an argument file's name, a link
// among the folders searched, or a link on the way to the start folder). A link is never followed
// or looked through: it is neither an argument file nor a folder of the search.
struct ArgsFileFind {
  std::string relative;
  bool link = false;
};

// The argument file of a Forge (libraries/net/minecraftforge/forge) or NeoForge
// (libraries/net/neoforged/neoforge) server, searched with the depth 4 below the server folder's
// handle: a regular file only (`link` false), none when a link stands where it would be.
std::optional<ArgsFileFind> find_forge_args_file(const ServerRoot& root);
std::optional<ArgsFileFind> find_neoforge_args_file(const ServerRoot& root);
// The same for a folder path: the argument file's full path.
std::optional<std::filesystem::path> find_forge_args_file(const std::string& folder);
std::optional<std::filesystem::path> find_neoforge_args_file(const std::string& folder);
// When neither search finds an argument file: the first link that kept the Forge search, else the
// NeoForge search, from looking further (relative to the root); none when no link was met.
std::optional<std::string> args_file_search_link(const ServerRoot& root);

// The bounded search under `start` (relative to the root): none at depth 0; else this folder's
// unix_args.txt, then its win_args.txt (files only), then each subfolder in listing order with
// depth - 1; when no argument file is found anywhere, the first link met (`link` true).
std::optional<ArgsFileFind> walk_args_file(const ServerRoot& root, const std::string& start, std::uint8_t depth);

// The Minecraft version a NeoForge version stands for, from its first two pieces A and B (each a
// parse_u32_decimal, copied as written): "1.A" when B is "0", else "1.A.B"; none otherwise.
// "21.0.167" → "1.21", "20.4.237" → "1.20.4", "21" and "21.x.1" → none.
std::optional<std::string> neoforge_to_minecraft_version(std::string_view neoforge_version);

// The first Minecraft-version-like run in `text`: digits and dots, at most two dots, trailing dots
// dropped, at least two parts of one or two digits each ("1.21.4" in paper-1.21.4-196.jar).
std::optional<std::string> find_mc_version_in_text(std::string_view text);

}  // namespace kw
