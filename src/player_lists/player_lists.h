#pragma once
// The game server's own player lists, read (never written) for the Players page: whitelist.json,
// ops.json and banned-players.json in the server folder. Changes go to the running server as
// console commands; the game then rewrites its files.
//
// Temporary bans are kept in the server's configuration (player_lists/temp_bans.h: add_temp_ban,
// get_temp_bans, take_expired_temp_bans); the automation's expiry loop lifts them.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"
#include "records/player_lists.h"

namespace kw {

inline constexpr std::string_view kWhitelistFileName = "whitelist.json";
inline constexpr std::string_view kOpsFileName = "ops.json";
inline constexpr std::string_view kBannedPlayersFileName = "banned-players.json";

// Commands "read_whitelist", "read_ops", "read_banned_players" (sync). The file's entries in file
// order; a missing or unreadable file, text that is not UTF-8 or not one JSON array gives none, and
// an element that does not read as the entry is left out. Errors only for a file larger than
// kMaxPlayerListBytes or one that is not a regular file: "{file name}: {why}", and for a link at
// the file's name, never read through: "Refusing unsafe path: {file name}".
inline constexpr uint64_t kMaxPlayerListBytes = 8ull << 20;
Result<std::vector<PlayerListEntry>> read_whitelist(std::string folder);
Result<std::vector<OpEntry>> read_ops(std::string folder);
Result<std::vector<BannedPlayerEntry>> read_banned_players(std::string folder);

}  // namespace kw
