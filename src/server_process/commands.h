#pragma once
// The commands whose owner is server_process.

namespace kw {
class CommandRegistry;

void register_server_process_commands(CommandRegistry& registry);

}  // namespace kw
