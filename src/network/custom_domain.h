#pragma once
// The domain name under which a server's players reach it, kept in its configuration
// (settings/server_config.h) and shown in place of the public address. The getter never fails; the
// setter's only error is the save's error text.
#include <optional>
#include <string>

#include "lib/result.h"

namespace kw {

std::optional<std::string> get_custom_domain(const std::string& folder);
Status set_custom_domain(const std::string& folder, const std::optional<std::string>& domain);  // trimmed

}  // namespace kw
