#pragma once
// Binds the commands of networking (owner "networking"): the public address and port checks, UPnP,
// the firewall, the custom domain and dynamic DNS. Their bodies live in network/, upnp/, admin/ and
// dynamic_dns/.
namespace kw {
class CommandRegistry;
void register_networking_commands(CommandRegistry& r);
}  // namespace kw
