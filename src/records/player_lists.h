#pragma once
// Entries of the game server's own player-list files (whitelist.json, ops.json and
// banned-players.json, read and never written by us), the permissions granted to a server admin,
// and one key and value pair of server.properties.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/json.h"

namespace kw {

// One element of whitelist.json.
struct PlayerListEntry {
  std::string uuid;
  std::string name;
  bool operator==(const PlayerListEntry&) const = default;
};
KW_RECORD(PlayerListEntry, "PlayerListEntry",
          KW_REQUIRED(uuid),
          KW_REQUIRED(name));

// One element of ops.json. The game server spells the last key in camelCase, and so do we.
struct OpEntry {
  std::string uuid;
  std::string name;
  std::uint8_t level = 0;
  bool bypassesPlayerLimit = false;
  bool operator==(const OpEntry&) const = default;
};
KW_RECORD(OpEntry, "OpEntry",
          KW_REQUIRED(uuid),
          KW_REQUIRED(name),
          KW_REQUIRED(level),
          KW_REQUIRED(bypassesPlayerLimit));

// One element of banned-players.json. The four texts after `name` are plain texts kept as the
// game server wrote them: absent, null or a missing trailing array element reads "", and they are
// always written as strings.
struct BannedPlayerEntry {
  std::string uuid;
  std::string name;
  std::string created;
  std::string source;
  std::string expires;
  std::string reason;
  bool operator==(const BannedPlayerEntry&) const = default;
};
KW_RECORD(BannedPlayerEntry, "BannedPlayerEntry",
          KW_REQUIRED(uuid),
          KW_REQUIRED(name),
          KW_DEFAULT_ON_NULL(created, std::string()),
          KW_DEFAULT_ON_NULL(source, std::string()),
          KW_DEFAULT_ON_NULL(expires, std::string()),
          KW_DEFAULT_ON_NULL(reason, std::string()));

// What a server admin may do. The account service's admin entries carry the same five keys.
struct AdminPermissions {
  bool can_console = false;
  bool can_restart = false;
  bool can_backups = false;
  bool can_files = false;
  bool can_whitelist = false;
  bool operator==(const AdminPermissions&) const = default;
};
KW_RECORD(AdminPermissions, "AdminPermissions",
          KW_REQUIRED(can_console),
          KW_REQUIRED(can_restart),
          KW_REQUIRED(can_backups),
          KW_REQUIRED(can_files),
          KW_REQUIRED(can_whitelist));

// One key and value pair of server.properties.
struct PropertyEntry {
  std::string key;
  std::string value;
  bool operator==(const PropertyEntry&) const = default;
};
KW_RECORD(PropertyEntry, "PropertyEntry",
          KW_REQUIRED(key),
          KW_REQUIRED(value));

// The entries of a player-list file, given the file's text (the caller reads the file; a missing
// or unreadable file is the empty text, which gives no entries). The text must be one JSON array;
// anything else gives no entries. Each element is read alone, as a parsed value, in the object or
// the array form; an element that does not read is left out without a word, and the others keep
// their order. Never fails.
std::vector<PlayerListEntry> whitelist_entries_from_text(std::string_view text);
std::vector<OpEntry> op_entries_from_text(std::string_view text);
std::vector<BannedPlayerEntry> banned_player_entries_from_text(std::string_view text);

}  // namespace kw
