/*
 * Reads and changes the four port-mapping fields inside a server's larger configuration record,
 * leaving its other fields as loaded.
 */
#include "upnp/upnp_settings.h"

#include "settings/field_limits.h"
#include "settings/server_config.h"

namespace kw {

UpnpSettings get_upnp_settings(const std::string& folder) {
  ServerConfig c = load_server_config(folder);
  return UpnpSettings{c.upnp_port, std::move(c.upnp_protocol), std::move(c.upnp_description), c.upnp_enabled};
}

Status set_upnp_settings(const std::string& folder, std::optional<uint16_t> port, const std::string& protocol,
                         const std::string& description, bool enabled) {
  // Both lengths are tested before the update starts, so an overlong text returns its error with
  // the stored configuration untouched.
  if (auto p = text_length_problem("The UPnP protocol", protocol, kMaxShortTextBytes)) return err(std::move(*p));
  if (auto p = text_length_problem("The UPnP description", description, kMaxShortTextBytes)) return err(std::move(*p));
  return update_server_config(folder, [&](ServerConfig& c) {
    // An empty optional is assigned as it is, which clears a stored port.
    c.upnp_port = port;
    c.upnp_protocol = protocol;
    c.upnp_description = description;
    c.upnp_enabled = enabled;
  });
}

}  // namespace kw
