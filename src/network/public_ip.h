#pragma once
// The PC's public IPv4 address, as an outside web service (the endpoints object's "public_ip")
// sees it.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The address the service answers, trimmed of white space. Errors: "Failed to reach IP lookup
// service: {}", "IP lookup service returned {}" (the status and its phrase), and "IP lookup service
// returned something that isn't an IPv4 address." for any other body, so that nothing but an
// address is ever written into a DNS record or shown as one.
Task<Result<std::string>> fetch_public_ip(App& app);

// The reply body of the service as an address: trimmed, a dotted-decimal IPv4 address or none.
std::optional<std::string> ipv4_from_reply(std::string_view body);

// The command.
Task<Result<std::string>> get_public_ip(App& app);

}  // namespace kw
