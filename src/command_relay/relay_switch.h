#pragma once
// Whether the relay serves a server (`farlink_enabled` of its configuration, off unless switched
// on). The getter never fails; the setter's only error is the save's error text.
#include <string>

#include "lib/result.h"

namespace kw {

bool get_farlink_enabled(const std::string& folder);
Status set_farlink_enabled(const std::string& folder, bool enabled);

}  // namespace kw
