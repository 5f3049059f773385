#pragma once
// The players a server has seen join, kept in its configuration (settings/server_config.h). Player
// names compare equal when they match with ASCII letters folded.
#include <string>

#include "lib/result.h"

namespace kw {

// Writes only when the player is new; the save's error text on failure. A name the server's game
// could not have (player_name_problem with its length) is refused with the rule's text.
Status record_player_seen(const std::string& folder, const std::string& player);
// Never fails: a missing or unreadable configuration has seen no one.
bool has_player_joined_before(const std::string& folder, const std::string& player);

}  // namespace kw
