#pragma once
// Binds the networking and dynamic DNS commands.
namespace kw {
class CommandRegistry;
void register_networking_commands(CommandRegistry& r);
}  // namespace kw
