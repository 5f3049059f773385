#pragma once
// Pointing a DuckDNS name at this PC: one GET to the service (the endpoints object's "duckdns"),
// which takes the address the request comes from.
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The request's target: "/update?domains={domain}&token={token}&ip=", both values percent-encoded.
std::string duckdns_update_target(std::string_view domain, std::string_view token);

// One update of `domain` (as stored: the subdomain with the service's suffix, or whatever the user
// kept) with the account token. Errors: "Failed to reach DuckDNS: {}", "Failed to read DuckDNS
// response: {}", and "DuckDNS rejected the update - check the subdomain and token are correct."
// when the reply body, trimmed, is anything but "OK".
Task<Status> update_duckdns(App& app, std::string domain, std::string token);

}  // namespace kw
