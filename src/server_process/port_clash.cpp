#include "server_process/port_clash.h"

#include "lib/files.h"
#include "rcon/rcon.h"
#include "rust_config/rust_config.h"
#include "server_process/start.h"
#include "settings/known_servers.h"

namespace kw {

namespace {

struct Ports {
  std::optional<std::uint16_t> game;
  std::uint16_t rcon = 0;
};

Ports ports_for(std::optional<std::uint16_t> game) { return {game, rcon_port_for_game_port(game)}; }

std::string port_name(bool rcon) { return rcon ? "RCON port" : "game port"; }

}  // namespace

void collect_taken_ports(const std::vector<std::string>& folders, std::set<std::uint16_t>& taken) {
  for (const auto& f : folders) {
    const Ports p = ports_for(read_server_port(f));
    if (p.game) taken.insert(*p.game);
    taken.insert(p.rcon);
  }
}

std::optional<std::uint16_t> next_free_game_port(std::uint16_t start, const std::set<std::uint16_t>& taken) {
  for (std::uint32_t p = start; p <= 65535; ++p) {
    const auto port = static_cast<std::uint16_t>(p);
    if (!taken.count(port) && !taken.count(rcon_port_for_game_port(port))) return port;
  }
  return std::nullopt;
}

std::optional<std::string> port_clash_with_known_servers(App& app, const std::string& folder,
                                                         std::optional<std::uint16_t> game_port) {
  Result<std::vector<std::string>> known = get_known_servers(app);
  if (!known) return std::nullopt;
  const Ports mine = ports_for(game_port);
  const std::string self = server_folder_key(folder);
  for (const std::string& other : *known) {
    if (server_folder_key(other) == self) continue;
    const Ports theirs = ports_for(read_server_port(other));
    if (mine.game && theirs.game && *mine.game == *theirs.game) continue;
    // Each of this server's ports against each of the other's, this one's RCON port first: the port
    // this server was not given by hand is the likelier surprise.
    const std::pair<std::optional<std::uint16_t>, bool> own[] = {{mine.rcon, true}, {mine.game, false}};
    const std::pair<std::optional<std::uint16_t>, bool> their[] = {{theirs.game, false}, {theirs.rcon, true}};
    for (const auto& [port, own_rcon] : own)
      for (const auto& [other_port, their_rcon] : their) {
        if (!port || !other_port || *port != *other_port) continue;
        std::string text = folder_label(folder) + "'s " + port_name(own_rcon) + " " + std::to_string(*port);
        if (own_rcon) text += " (its game port + 10)";
        text += std::string(own_rcon == their_rcon ? " is also the " : " is the ") + port_name(their_rcon) + " of " +
                folder_label(other) + " (" + other + "). Change one of their ports.";
        return text;
      }
  }
  return std::nullopt;
}

}  // namespace kw
