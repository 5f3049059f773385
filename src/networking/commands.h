#pragma once
// Binds the commands of networking and dynamic DNS (owner "networking").
namespace kw {
class CommandRegistry;
void register_networking_commands(CommandRegistry& r);
}  // namespace kw
