/*
 * Records and looks up player names in a list kept in the server's configuration. Recording loads,
 * checks and saves under the folder's lock; the lookup only loads.
 */
#include "player_history/seen_players.h"

#include "lib/files.h"
#include "lib/text.h"
#include "settings/server_config.h"

namespace kw {

Status record_player_seen(const std::string& folder, const std::string& player) {
  // Held until the return, so another holder of this lock cannot save between this load and save
  // and have its change overwritten.
  auto lock = lock_server_folder(folder);
  if (!lock) return std::move(lock).take_error();
  ServerConfig c = load_server_config(folder);
  if (auto p = player_name_problem(player, max_player_name_length(c.game_type))) return err(std::move(*p));
  for (const auto& seen : c.seen_players)
    if (same_player_name(seen, player)) return ok();
  c.seen_players.push_back(player);
  return save_server_config(folder, c, "list of players seen");
}

bool has_player_joined_before(const std::string& folder, const std::string& player) {
  for (const auto& seen : load_server_config(folder).seen_players)
    if (same_player_name(seen, player)) return true;
  return false;
}

}  // namespace kw
