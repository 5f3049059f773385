/*
 * Fills the command registry with the networking handlers, each paired with the name it is called
 * by.
 */
#include "networking/commands.h"

#include "admin/firewall.h"
#include "binding/invoke.h"
#include "dynamic_dns/dns_settings.h"
#include "dynamic_dns/dynamic_dns.h"
#include "network/custom_domain.h"
#include "network/port_checks.h"
#include "network/public_ip.h"
#include "upnp/upnp.h"
#include "upnp/upnp_settings.h"

namespace kw {

void register_networking_commands(CommandRegistry& registry) {
  CommandBinder b(registry, __FILE__);
  // The handler is a template argument, so the compiler catches a renamed function. The string is
  // not checked against anything here: changing it breaks callers that still use the old name.
  bind_command<&get_public_ip>(b, "get_public_ip");
  // Handler shapes differ: this one returns a Result<bool>, the next a plain bool and the one
  // above a Task, so bind_command has to accept all three.
  bind_command<&check_port_listening>(b, "check_port_listening");
  bind_command<&check_server_port_open>(b, "check_server_port_open");
  bind_command<&discover_upnp_gateway>(b, "discover_upnp_gateway");
  bind_command<&add_upnp_port_mapping>(b, "add_upnp_port_mapping");
  bind_command<&remove_upnp_port_mapping>(b, "remove_upnp_port_mapping");
  bind_command<&is_admin>(b, "is_admin");
  bind_command<&relaunch_elevated>(b, "relaunch_elevated");
  bind_command<&add_firewall_rule>(b, "add_firewall_rule");
  bind_command<&remove_firewall_rule>(b, "remove_firewall_rule");
  bind_command<&update_duckdns_now>(b, "update_duckdns_now");
  bind_command<&update_cloudflare_now>(b, "update_cloudflare_now");
  // From here on each getter is followed by the setter for the same settings.
  bind_command<&get_upnp_settings>(b, "get_upnp_settings");
  bind_command<&set_upnp_settings>(b, "set_upnp_settings");
  bind_command<&get_custom_domain>(b, "get_custom_domain");
  bind_command<&set_custom_domain>(b, "set_custom_domain");
  bind_command<&get_duckdns_settings>(b, "get_duckdns_settings");
  bind_command<&set_duckdns_settings>(b, "set_duckdns_settings");
  bind_command<&get_cloudflare_settings>(b, "get_cloudflare_settings");
  bind_command<&set_cloudflare_settings>(b, "set_cloudflare_settings");
}

}  // namespace kw
