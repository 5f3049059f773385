#pragma once
// Temporary bans, kept in the server's configuration (settings/server_config.h); the automation's
// expiry loop lifts them. Getters never fail; a setter's only error is the save's error text.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/server_config.h"

namespace kw {

std::vector<TempBan> get_temp_bans(const std::string& folder);
// Replaces any ban of exactly that name (case counts) by a new one at the end of the list. A name the
// server's game could not have (player_name_problem with its length) is refused with the rule's
// text, and nothing changes.
Status add_temp_ban(const std::string& folder, const std::string& player, uint64_t unban_at_unix);
// Removes and answers the bans with `unban_at_unix` <= `now_unix`, in stored order. Saves even when
// nothing expired. When the save fails the bans are still stored, so none is answered (the failure
// is logged): they are taken at a later pass, and never lifted twice.
std::vector<TempBan> take_expired_temp_bans(const std::string& folder, uint64_t now_unix);

}  // namespace kw
