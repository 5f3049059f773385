#pragma once
// The commands of server creation and game installs.
namespace kw {

class CommandRegistry;

// Binds server creation (Minecraft and Rust), cloning and import.
void register_server_creation_commands(CommandRegistry& r);

}  // namespace kw
