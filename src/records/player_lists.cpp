/*
 * Turns the text of a player-list file into typed entries, one shared template doing the work for
 * the three entry types.
 */
#include "records/player_lists.h"

namespace kw {

namespace {

template <class T>
std::vector<T> entries_from_text(std::string_view text) {
  std::vector<T> out;
  auto parsed = json::parse(text);
  // The value is dereferenced only after ok() has held, so the order of the two tests matters.
  if (!parsed.ok() || !parsed->is_array()) return out;
  out.reserve(parsed->size());
  for (const json::Value& element : *parsed) {
    auto entry = json::from_value<T>(element);
    // Duplicates are kept: two elements with the same uuid give two entries.
    if (entry.ok()) out.push_back(std::move(*entry));
  }
  return out;
}

}  // namespace

std::vector<PlayerListEntry> whitelist_entries_from_text(std::string_view text) {
  return entries_from_text<PlayerListEntry>(text);
}

std::vector<OpEntry> op_entries_from_text(std::string_view text) { return entries_from_text<OpEntry>(text); }

std::vector<BannedPlayerEntry> banned_player_entries_from_text(std::string_view text) {
  return entries_from_text<BannedPlayerEntry>(text);
}

}  // namespace kw
