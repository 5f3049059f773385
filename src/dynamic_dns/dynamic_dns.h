#pragma once
// The DuckDNS and Cloudflare records of every known server, kept pointed at this PC: a pass of each
// loop every 300 seconds, and an update of one server at once from the page. A successful update
// writes only its time (`duckdns_last_update_unix`, `cf_last_update_unix`) into the server's
// configuration; a failed one changes nothing.
#include <string>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

inline constexpr std::string_view kDuckDnsIncomplete = "Set a DuckDNS subdomain and token first.";
inline constexpr std::string_view kCloudflareIncomplete =
    "Set a Cloudflare API token, root domain, and subdomain first.";

// One pass over the known servers, one after the other: each server whose settings are complete
// and switched on is updated; a failure is dropped and the next server follows. A pass that
// cannot read the known servers does nothing.
Task<void> duckdns_update_pass(App& app);
Task<void> cloudflare_update_pass(App& app);

// The commands: one update of the server with its stored settings, switched on or not. Fail with
// the message for incomplete settings, the credential store's error when the token cannot be read,
// or the updater's message.
Task<Status> update_duckdns_now(App& app, std::string folder);
Task<Status> update_cloudflare_now(App& app, std::string folder);

}  // namespace kw
