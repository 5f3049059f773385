#pragma once
// A server's port-mapping settings, kept in its configuration (settings/server_config.h). The
// getter never fails: a missing or unreadable file reads as the defaults. The setter loads, changes
// and saves the whole record with the folder's lock held; its only error is the save's error text.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/result.h"
#include "records/settings_replies.h"

namespace kw {

UpnpSettings get_upnp_settings(const std::string& folder);
// All four stored as given: no trimming, no check of the protocol; none clears the port.
Status set_upnp_settings(const std::string& folder, std::optional<uint16_t> port, const std::string& protocol,
                         const std::string& description, bool enabled);

}  // namespace kw
