#include "player_lists/temp_bans.h"

#include "lib/files.h"
#include "lib/log.h"
#include "lib/text.h"
#include "settings/server_config.h"

namespace kw {

std::vector<TempBan> get_temp_bans(const std::string& folder) { return load_server_config(folder).temp_bans; }

Status add_temp_ban(const std::string& folder, const std::string& player, uint64_t unban_at_unix) {
  // The name's rule depends on the server's game: load, judge, and save only a name that passes.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  if (auto p = player_name_problem(player, max_player_name_length(c.game_type))) return err(std::move(*p));
  std::erase_if(c.temp_bans, [&](const TempBan& b) { return b.player == player; });
  c.temp_bans.push_back(TempBan{player, unban_at_unix});
  return save_server_config(folder, c, "temporary ban of " + player);
}

std::vector<TempBan> take_expired_temp_bans(const std::string& folder, uint64_t now_unix) {
  std::vector<TempBan> expired;
  Status saved = update_server_config(folder, [&](ServerConfig& c) {
    std::vector<TempBan> rest;
    for (auto& b : c.temp_bans) (b.unban_at_unix <= now_unix ? expired : rest).push_back(std::move(b));
    c.temp_bans = std::move(rest);
  });
  // Bans still stored are not taken: handed back, they would be lifted again at every later pass.
  if (!saved) {
    if (!expired.empty())
      log_line("kettleway: expired temporary bans of " + folder + " kept for a later pass: " + saved.error());
    return {};
  }
  return expired;
}

}  // namespace kw
