#pragma once
// Keeping one A record of a Cloudflare zone pointed at this PC's public address, through the
// Cloudflare API v4 (the endpoints object's "cloudflare", followed by /client/v4).
#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/runtime.h"

namespace kw {

class App;

// The record body: {"content":…,"name":…,"proxied":false,"ttl":60,"type":"A"}, compact.
std::string cloudflare_record_body(std::string_view address, std::string_view record_name);

// One update: the public address, the zone of `root_domain`, the first A record named
// `record_name` in it, then that record changed (PATCH) or a new one made (POST). Runs for one
// record never overlap (whichever server or loop starts them), so two of them cannot both find no
// record and both create one. Every value put into a path or query is percent-encoded. Errors:
//   "Couldn't determine this PC's public IP: {}"
//   "Failed to reach Cloudflare: {}"                 no reply
//   "Failed to read Cloudflare response: {}"         a body that is not the expected record
//   "Cloudflare rejected the request: {}"            a lookup with success false
//   "No Cloudflare zone found for \"{}\" - is it added to this account?"
//   "Cloudflare rejected the update: {}"             the write with success false
Task<Status> update_cloudflare_record(App& app, std::string root_domain, std::string record_name,
                                      std::string api_token);

}  // namespace kw
