#include "server_process/port_clash.h"

#include "lib/files.h"
#include "rcon/rcon.h"
#include "rust_config/rust_config.h"
#include "server_ping/ping.h"
#include "server_process/server_state.h"
#include "server_process/start.h"
#include "server_process/status.h"
#include "settings/known_servers.h"
#include "settings/server_config.h"

namespace kw {

namespace {

std::string port_name(bool rcon) { return rcon ? "RCON port" : "game port"; }

// What tells one folder from another whatever name it is given (a link, a bind mount, a trailing
// "/"): its device and inode, or, for a folder that can't be looked at, its canonical path.
std::string same_folder_key(const std::optional<FolderIdentity>& identity, const std::string& name) {
  if (identity) return "device " + std::to_string(identity->dev) + " inode " + std::to_string(identity->ino);
  return "path " + server_folder_key(name);
}
std::string same_folder_key(const std::string& name) { return same_folder_key(folder_identity(name), name); }

// The ports a known server's settings give it now.
ServerPorts configured_ports(const std::string& folder) {
  const GameType game = load_server_config(folder).game_type;
  return server_ports(game, read_game_port(folder, game));
}

// Another server that runs, with the ports it runs with.
struct RunningPorts {
  std::string folder;
  ServerPorts ports;
};

// The other servers that run now: those this program started whose process has not ended, then
// the known servers whose pid file names their live process (started before this program was).
std::vector<RunningPorts> other_running_servers(App& app, ServerState& state, const std::string& self) {
  std::vector<RunningPorts> out;
  std::set<std::string> seen = {self};
  // Each started server's folder as it was started (or as its name leads now when that is not
  // known), and the game port it was started with; its game is read once the lock is let go.
  // A child that has ended holds no port, but its folder is not looked at again below.
  struct Started {
    std::string folder;
    std::optional<FolderIdentity> identity;
    std::optional<std::uint16_t> port;
    bool runs = false;
  };
  std::vector<Started> started;
  {
    auto running = state.running.lock();
    if (!running.poisoned())
      for (const auto& [other, server] : *running) {
        auto exited = server.child->try_wait();
        started.push_back({other, server.identity, server.game_port, exited.ok() && !exited->has_value()});
      }
  }
  for (const Started& s : started) {
    const std::string key = s.identity ? same_folder_key(s.identity, s.folder) : same_folder_key(s.folder);
    if (!seen.insert(key).second || !s.runs) continue;
    out.push_back({s.folder, server_ports(load_server_config(s.folder).game_type, s.port)});
  }
  Result<std::vector<std::string>> known = get_known_servers(app);
  if (!known) return out;
  for (const std::string& other : *known) {
    if (!seen.insert(same_folder_key(other)).second) continue;
    if (load_server_config(other).docker_enabled) continue;
    if (state.system.lock().poisoned()) continue;
    if (recorded_server_process(other)) out.push_back({other, configured_ports(other)});
  }
  return out;
}

}  // namespace

ServerPorts server_ports(GameType game, std::optional<std::uint16_t> configured_game_port) {
  ServerPorts p;
  p.game = configured_game_port;
  if (!p.game && game == GameType::Minecraft) p.game = kDefaultGamePort;
  p.rcon = rcon_port_for_game_port(configured_game_port);
  return p;
}

void collect_taken_ports(const std::vector<std::string>& folders, std::set<std::uint16_t>& taken) {
  for (const auto& f : folders) {
    const ServerPorts p = configured_ports(f);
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

std::string port_used_by_running_server(std::uint16_t port, const std::string& other) {
  return "Port " + std::to_string(port) + " is already in use by another server you're running in Kettleway (" +
         folder_label(other) + "). Stop that server first, or change this one's port in Server Properties.";
}

std::optional<std::string> port_clash_with_running_servers(App& app, ServerState& state, const std::string& folder,
                                                           GameType game, std::optional<std::uint16_t> game_port) {
  const ServerPorts mine = server_ports(game, game_port);
  for (const auto& [other, theirs] : other_running_servers(app, state, same_folder_key(folder))) {
    if (mine.game && theirs.game && *mine.game == *theirs.game) return port_used_by_running_server(*mine.game, other);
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

Result<std::optional<std::string>> find_port_clash(App& app, const std::string& folder, std::uint16_t port) {
  Result<std::vector<std::string>> known = get_known_servers(app);
  if (!known) return err(known.error());
  const std::string self = same_folder_key(folder);
  const ServerPorts mine = server_ports(load_server_config(folder).game_type, port);
  const std::string tail = ". The two servers can't run at the same time: only one of them can have the port.";
  for (const std::string& other : *known) {
    if (same_folder_key(other) == self) continue;
    const ServerPorts theirs = configured_ports(other);
    const std::string who = folder_label(other) + " (" + other + ")";
    const std::string p = std::to_string(port);
    const std::string r = std::to_string(mine.rcon);
    if (theirs.game && *theirs.game == port)
      return std::optional<std::string>("Port " + p + " is also the game port of " + who + tail);
    if (theirs.rcon == port)
      return std::optional<std::string>("Port " + p + " is the RCON port of " + who + " (its game port + 10)" + tail);
    if (theirs.game && *theirs.game == mine.rcon)
      return std::optional<std::string>("This server's RCON port " + r + " (its game port + 10) is the game port of " +
                                        who + tail);
    if (theirs.rcon == mine.rcon)
      return std::optional<std::string>("This server's RCON port " + r +
                                        " (its game port + 10) is also the RCON port of " + who + tail);
  }
  return std::optional<std::string>();
}

}  // namespace kw
