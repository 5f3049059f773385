#pragma once
// The page's monitoring commands: the server list ping, the log diagnostics, the crash report, the
// metrics and play-session histories, the player lists and the LuckPerms detection.

namespace kw {
class CommandRegistry;

void register_monitoring_commands(CommandRegistry& registry);

}  // namespace kw
