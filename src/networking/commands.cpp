#include "networking/commands.h"

#include "admin/firewall.h"
#include "binding/invoke.h"
#include "network/port_checks.h"
#include "network/public_ip.h"
#include "networking/dynamic_dns.h"
#include "upnp/upnp.h"

namespace kw {

void register_networking_commands(CommandRegistry& registry) {
  CommandBinder r(registry, __FILE__);
  bind_command<&get_public_ip>(r, "get_public_ip");
  bind_command<&check_port_listening>(r, "check_port_listening");
  bind_command<&check_server_port_open>(r, "check_server_port_open");
  bind_command<&discover_upnp_gateway>(r, "discover_upnp_gateway");
  bind_command<&add_upnp_port_mapping>(r, "add_upnp_port_mapping");
  bind_command<&remove_upnp_port_mapping>(r, "remove_upnp_port_mapping");
  bind_command<&is_admin>(r, "is_admin");
  bind_command<&relaunch_elevated>(r, "relaunch_elevated");
  bind_command<&add_firewall_rule>(r, "add_firewall_rule");
  bind_command<&remove_firewall_rule>(r, "remove_firewall_rule");
  bind_command<&update_duckdns_now>(r, "update_duckdns_now");
  bind_command<&update_cloudflare_now>(r, "update_cloudflare_now");
}

}  // namespace kw
