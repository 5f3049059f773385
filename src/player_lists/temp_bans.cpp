#include "player_lists/temp_bans.h"

#include "settings/server_config.h"

namespace kw {

std::vector<TempBan> get_temp_bans(const std::string& folder) { return load_server_config(folder).temp_bans; }

Status add_temp_ban(const std::string& folder, const std::string& player, uint64_t unban_at_unix) {
  return update_server_config(folder, [&](ServerConfig& c) {
    std::erase_if(c.temp_bans, [&](const TempBan& b) { return b.player == player; });
    c.temp_bans.push_back(TempBan{player, unban_at_unix});
  });
}

std::vector<TempBan> take_expired_temp_bans(const std::string& folder, uint64_t now_unix) {
  std::vector<TempBan> expired;
  (void)update_server_config(folder, [&](ServerConfig& c) {
    std::vector<TempBan> rest;
    for (auto& b : c.temp_bans) (b.unban_at_unix <= now_unix ? expired : rest).push_back(std::move(b));
    c.temp_bans = std::move(rest);
  });
  return expired;
}

}  // namespace kw
