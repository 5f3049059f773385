#pragma once
// The commands of server creation and game installs.
namespace kw {

class CommandRegistry;

// Binds the version lists, download addresses, server creation (Minecraft and Rust), cloning,
// import, configuration templates and recipes.
void register_server_creation_commands(CommandRegistry& r);

}  // namespace kw
