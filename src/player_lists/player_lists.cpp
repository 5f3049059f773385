#include "player_lists/player_lists.h"

#include <filesystem>

#include "lib/files.h"
#include "lib/utf8.h"

namespace kw {

namespace {

// The file's text; empty when it is missing, unreadable or not UTF-8. A file too large to be a
// player list, or one that is not a regular file, is refused.
Result<std::string> list_file_text(const std::string& folder, std::string_view name) {
  ReadOutcome r = read_whole_file(std::filesystem::path(folder) / name, kMaxPlayerListBytes);
  if (r.refused != ReadOutcome::Refused::No) return err(std::string(name) + ": " + r.error_text());
  if (!r.text || !is_valid_utf8(*r.text)) return std::string();
  return std::move(*r.text);
}

template <class Entries, class Read>
Result<Entries> read_list(const std::string& folder, std::string_view name, Read read) {
  auto text = list_file_text(folder, name);
  if (!text) return std::move(text).take_error();
  return read(*text);
}

}  // namespace

Result<std::vector<PlayerListEntry>> read_whitelist(std::string folder) {
  return read_list<std::vector<PlayerListEntry>>(folder, kWhitelistFileName, whitelist_entries_from_text);
}

Result<std::vector<OpEntry>> read_ops(std::string folder) {
  return read_list<std::vector<OpEntry>>(folder, kOpsFileName, op_entries_from_text);
}

Result<std::vector<BannedPlayerEntry>> read_banned_players(std::string folder) {
  return read_list<std::vector<BannedPlayerEntry>>(folder, kBannedPlayersFileName, banned_player_entries_from_text);
}

}  // namespace kw
