/*
 * Sends one update request to DuckDNS, bounded in time and reply size, and judges it by the
 * reply's text.
 */
#include "duckdns/duckdns.h"

#include "lib/app.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/url.h"

namespace kw {

std::string duckdns_update_target(std::string_view domain, std::string_view token) {
  // Encoding keeps a "&" or "=" inside a value from starting another parameter: "a&b" is sent as
  // "a%26b". The empty ip leaves the address to the service.
  return "/update?domains=" + percent_encode(domain) + "&token=" + percent_encode(token) + "&ip=";
}

Task<Status> update_duckdns(App& app, std::string domain, std::string token) {
  HttpRequest req("GET", app.endpoints().get("duckdns") + duckdns_update_target(domain, token));
  req.connect_timeout = std::chrono::seconds(10);
  req.timeout = std::chrono::seconds(30);
  req.max_response_bytes = 64 * 1024;
  auto resp = co_await shared_http_client().send(std::move(req));
  if (!resp) co_return err("Failed to reach DuckDNS: " + resp.error());
  // Only the body decides, whatever the status.
  if (trim_unicode(resp->body) != "OK")
    co_return err("DuckDNS rejected the update - check the subdomain and token are correct.");
  co_return ok();
}

}  // namespace kw
