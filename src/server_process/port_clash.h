#pragma once
// The ports a server takes, its game port and its RCON port (game port + 10), against those of the
// other known servers: a server whose RCON port is another's game port would keep that one from
// starting (or be kept from starting by it) whichever starts first.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw {

class App;

// Adds the game port (as its settings file names it, by game) and the RCON port of each folder.
// A folder whose file names no game port still adds the RCON port it would be given.
void collect_taken_ports(const std::vector<std::string>& folders, std::set<std::uint16_t>& taken);

// The first port from `start` up that a server can take as its game port with neither it nor its
// RCON port in `taken`; none when no such port is left.
std::optional<std::uint16_t> next_free_game_port(std::uint16_t start, const std::set<std::uint16_t>& taken);

// Why the server of `folder`, with game port `game_port`, can't run beside another known server:
// its game or RCON port is the other's game or RCON port ("Alpha's RCON port 25575 (its game
// port + 10) is the game port of Beta (/srv/Beta). Change one of their ports."). Two servers on the
// same game port are left alone here: they are meant to run one at a time, and a start while the
// other runs is refused by the port test. None when nothing meets (or the list can't be read).
// Blocking: reads the settings file of every known server.
std::optional<std::string> port_clash_with_known_servers(App& app, const std::string& folder,
                                                         std::optional<std::uint16_t> game_port);

}  // namespace kw
