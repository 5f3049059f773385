#include "player_lists/player_lists.h"

#include <cerrno>

#include "lib/files.h"
#include "lib/server_root.h"
#include "lib/utf8.h"

namespace kw {

namespace {

// The file's text; empty when it is missing, unreadable or not UTF-8. A file too large to be a
// player list, one that is not a regular file, or a link (it may lead anywhere) is refused.
Result<std::string> list_file_text(const std::string& folder, std::string_view name) {
  auto root = ServerRoot::open(folder);
  if (!root) return std::string();
  ReadOutcome r = root->read(name, kMaxPlayerListBytes);
  if (r.error == ELOOP || r.error == EXDEV) return root_error(r.error, name);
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
