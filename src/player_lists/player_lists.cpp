#include "player_lists/player_lists.h"

#include <filesystem>

#include "lib/utf8.h"
#include "lib/files.h"

namespace kw {

namespace {

// The file's text; empty when it is missing, unreadable or not UTF-8.
std::string list_file_text(const std::string& folder, std::string_view name) {
  ReadOutcome r = read_whole_file(std::filesystem::path(folder) / name);
  if (!r.text || !is_valid_utf8(*r.text)) return {};
  return std::move(*r.text);
}

}  // namespace

std::vector<PlayerListEntry> read_whitelist(std::string folder) {
  return whitelist_entries_from_text(list_file_text(folder, kWhitelistFileName));
}

std::vector<OpEntry> read_ops(std::string folder) { return op_entries_from_text(list_file_text(folder, kOpsFileName)); }

std::vector<BannedPlayerEntry> read_banned_players(std::string folder) {
  return banned_player_entries_from_text(list_file_text(folder, kBannedPlayersFileName));
}

}  // namespace kw
