#pragma once
// Where the program may fetch an address that an outside service or file named (a download URL in
// a Modrinth reply or a modpack index): https only, and never this machine or a private network.
// The addresses are checked once the host name is resolved, for every connection the request
// makes (redirects included), so a name that resolves to a private address is refused as well.
//
// Tests run their stand-in services on 127.0.0.1 over plain http: `allow_loopback` lets such
// addresses through (http or https, loopback only; private and link-local networks stay refused).
// Only the test host turns it on (--allow-loopback-targets); the desktop program never does.
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

struct sockaddr;

namespace kw {

struct HttpRequest;

struct OutsideTargetPolicy {
  bool allow_loopback = false;
};

// Why a URL is refused (`why`, as "only https addresses are allowed" or "it points at a loopback
// address") and its host as written (empty when it is no URL); none when it may be fetched.
struct UrlRefusal {
  std::string why;
  std::string host;
};
std::optional<UrlRefusal> outside_url_refusal(std::string_view url, OutsideTargetPolicy policy);

// Refuses a URL that is not https (http too for loopback hosts when allowed), has no host, or
// names a literal address the policy refuses: "Refusing to download {url}: {why}".
Status check_outside_url(std::string_view url, OutsideTargetPolicy policy);

// Why the policy refuses to connect to this address, or none. Refused: loopback (unless allowed),
// unspecified, private (10/8, 172.16/12, 192.168/16, fc00::/7), shared (100.64/10), link-local
// (169.254/16, fe80::/10), multicast, reserved and broadcast ranges, and IPv4 addresses mapped or
// embedded in IPv6 forms.
std::optional<std::string> refused_address(const struct sockaddr& address, OutsideTargetPolicy policy);

// Restricts a request to the policy: its protocols and an address guard.
void guard_outside_request(HttpRequest& request, OutsideTargetPolicy policy);

}  // namespace kw
