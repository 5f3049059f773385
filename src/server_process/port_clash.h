#pragma once
// The ports a server takes, its game port and its RCON port (game port + 10), against those of the
// other known servers: a server whose RCON port is another's game port keeps that one from starting
// (or is kept from starting by it) while the other runs.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/result.h"
#include "records/game_type.h"

namespace kw {

class App;
class ServerState;

// The ports a server takes when it runs. A Minecraft server whose file names no game port takes the
// game's default one (25565); a Rust server's game port is then unknown. The RCON port follows the
// game port as written (rcon_port_for_game_port), so a server without one takes RCON port 25575.
struct ServerPorts {
  std::optional<std::uint16_t> game;
  std::uint16_t rcon = 0;
};
ServerPorts server_ports(GameType game, std::optional<std::uint16_t> configured_game_port);

// Adds the game port and the RCON port each folder takes when it runs (server_ports of its settings).
void collect_taken_ports(const std::vector<std::string>& folders, std::set<std::uint16_t>& taken);

// The first port from `start` up that a server can take as its game port with neither it nor its
// RCON port in `taken`; none when no such port is left.
std::optional<std::uint16_t> next_free_game_port(std::uint16_t start, const std::set<std::uint16_t>& taken);

// The refusal of a start whose game port `port` is that of `other`, another server that runs.
std::string port_used_by_running_server(std::uint16_t port, const std::string& other);

// Why the server of `folder` (game `game`, game port `game_port` as its file names it) can't start
// now beside another server that runs: the servers this program started and still runs, and the
// known servers a pid file shows running. Against one on the same game port: "Port 25565 is already
// in use by another server you're running in Kettleway (Beta). Stop that server first, or change
// this one's port in Server Properties."; against one whose game or RCON port is this one's other
// port: "Alpha's RCON port 25575 (its game port + 10) is the game port of Beta (/srv/Beta). Change
// one of their ports.". A stopped server's settings never count. None when nothing meets.
// Blocking: reads the pid file and settings of known servers that this program did not start.
std::optional<std::string> port_clash_with_running_servers(App& app, ServerState& state, const std::string& folder,
                                                           GameType game, std::optional<std::uint16_t> game_port);

// Command "find_port_clash" (sync): what a game port `port` chosen for the server of `folder` would
// share with another known server (running or not), as the user is told when the port is saved:
// "Port 25570 is also the game port of Beta (/srv/Beta). The two servers can't run at the same time:
// only one of them can have the port." (or its RCON port, 10 above, against theirs). None when it
// meets none. The choice stands either way; a start is refused only while the other one runs.
// Blocking: reads the settings of every known server.
Result<std::optional<std::string>> find_port_clash(App& app, const std::string& folder, std::uint16_t port);

}  // namespace kw
