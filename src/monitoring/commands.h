#pragma once
// The commands whose owner is monitoring: RCON status, the server list ping, the log diagnostics,
// the crash report, the metrics and play-session histories, the players seen, the player lists and
// temporary bans, and the LuckPerms detection. Their bodies live in the modules of those names (src/rcon,
// src/server_ping, …).

namespace kw {
class CommandRegistry;

void register_monitoring_commands(CommandRegistry& registry);

}  // namespace kw
