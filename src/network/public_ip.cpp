/*
 * Sends one GET per call and keeps no earlier answer. Transport, HTTP status and body are tested
 * in that order, each with an error text of its own, so the body is parsed only after a successful
 * status.
 */
#include "network/public_ip.h"

#include <arpa/inet.h>

#include "lib/app.h"
#include "lib/http_client.h"
#include "lib/http_status.h"
#include "lib/text.h"

namespace kw {

std::optional<std::string> ipv4_from_reply(std::string_view body) {
  std::string text(trim_unicode(body));
  in_addr a{};
  if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return text;
}

Task<Result<std::string>> fetch_public_ip(App& app) {
  // A client of its own with no default headers, made for this one request.
  HttpClient client;
  HttpRequest req("GET", app.endpoints().get("public_ip"));
  req.connect_timeout = std::chrono::seconds(10);
  req.timeout = std::chrono::seconds(20);
  // A dotted IPv4 address takes at most 15 characters, so this leaves ample room for white space.
  req.max_response_bytes = 4096;
  auto resp = co_await client.send(std::move(req));
  if (!resp) co_return err("Failed to reach IP lookup service: " + resp.error());
  if (!resp->success()) co_return err("IP lookup service returned " + http_status_text(resp->status));
  auto ip = ipv4_from_reply(resp->body);
  if (!ip) co_return err("IP lookup service returned something that isn't an IPv4 address.");
  co_return std::move(*ip);
}

Task<Result<std::string>> get_public_ip(App& app) { co_return co_await fetch_public_ip(app); }

}  // namespace kw
