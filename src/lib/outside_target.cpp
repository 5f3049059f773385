/*
 * Decides in two stages whether an address named from outside may be fetched. outside_url_refusal
 * judges the text of the URL: its scheme, the loopback names and literal IP addresses, with no
 * name lookup. guard_outside_request then hands the request a callback that judges a socket
 * address, which is where a host name that passed the first stage is caught. Both stages end in
 * refused_address, which picks the IPv4 or IPv6 rules by family; IPv6 forms that carry an IPv4
 * address go back to the IPv4 table.
 */
#include "lib/outside_target.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "lib/http_client.h"

namespace kw {

namespace {

bool in_v4(uint32_t a, uint32_t net, int bits) {
  const uint32_t mask = bits == 0 ? 0 : ~uint32_t(0) << (32 - bits);
  return (a & mask) == (net & mask);
}

constexpr uint32_t v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d;
}

// The kind of an IPv4 address (host order): none for a public one.
std::optional<std::string> refused_v4(uint32_t a, OutsideTargetPolicy policy) {
  // Tested apart from the table below, since loopback is the one range the policy can open.
  if (in_v4(a, v4(127, 0, 0, 0), 8)) {
    if (policy.allow_loopback) return std::nullopt;
    return "a loopback address";
  }
  struct Range {
    uint32_t net;
    int bits;
    const char* what;
  };
  // The ranges don't overlap, so their order is free. The last one also covers the broadcast
  // address 255.255.255.255.
  static const Range ranges[] = {
      {v4(0, 0, 0, 0), 8, "an unspecified address"},         {v4(10, 0, 0, 0), 8, "a private network address"},
      {v4(100, 64, 0, 0), 10, "a shared network address"},   {v4(169, 254, 0, 0), 16, "a link-local address"},
      {v4(172, 16, 0, 0), 12, "a private network address"},  {v4(192, 0, 0, 0), 24, "a reserved address"},
      {v4(192, 168, 0, 0), 16, "a private network address"}, {v4(198, 18, 0, 0), 15, "a reserved address"},
      {v4(224, 0, 0, 0), 4, "a multicast address"},          {v4(240, 0, 0, 0), 4, "a reserved address"},
  };
  for (const auto& r : ranges)
    if (in_v4(a, r.net, r.bits)) return r.what;
  return std::nullopt;
}

std::optional<std::string> refused_v6(const in6_addr& addr, OutsideTargetPolicy policy) {
  const uint8_t* b = addr.s6_addr;
  auto v4_at = [&](int i) {
    return uint32_t(b[i]) << 24 | uint32_t(b[i + 1]) << 16 | uint32_t(b[i + 2]) << 8 | b[i + 3];
  };
  static const uint8_t zero[16] = {};
  if (std::memcmp(b, zero, 15) == 0) {
    if (b[15] == 1) return policy.allow_loopback ? std::nullopt : std::optional<std::string>("a loopback address");
    if (b[15] == 0) return "an unspecified address";
  }
  // ::ffff:a.b.c.d (mapped), ::a.b.c.d (compatible), 64:ff9b::a.b.c.d (translated): judged as IPv4.
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  static const uint8_t nat64[12] = {0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0};
  if (std::memcmp(b, mapped, 12) == 0 || std::memcmp(b, zero, 12) == 0 || std::memcmp(b, nat64, 12) == 0)
    return refused_v4(v4_at(12), policy);
  if ((b[0] & 0xfe) == 0xfc) return "a private network address";                  // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return "a link-local address";       // fe80::/10
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return "a private network address";  // fec0::/10
  if (b[0] == 0xff) return "a multicast address";
  // Here it sits in bytes 2 to 5: 2002:7f00:1:: is judged as 127.0.0.1.
  if (b[0] == 0x20 && b[1] == 0x02) return refused_v4(v4_at(2), policy);              // 6to4 carries an IPv4 address
  if (b[0] == 0x01 && std::memcmp(b + 1, zero, 7) == 0) return "a reserved address";  // 100::/64
  return std::nullopt;
}

struct SchemeHost {
  std::string scheme;
  std::string host;
};

// The scheme (lower-cased) and host of an absolute URL, as libcurl reads it; none when it is no URL.
std::optional<SchemeHost> scheme_and_host(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return std::nullopt;
  const std::string text(url);
  // Without flags libcurl guesses no scheme, so "example.com/x" counts as no URL.
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  SchemeHost parts;
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &parts.scheme}, std::pair{CURLUPART_HOST, &parts.host}}) {
    char* v = nullptr;
    if (curl_url_get(u.get(), part, &v, 0) != CURLUE_OK || !v) return std::nullopt;
    *out = v;
    curl_free(v);
  }
  for (char& c : parts.scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  return parts;
}

bool loopback_name(const std::string& host) {
  std::string h;
  for (char c : host) h += char(std::tolower(static_cast<unsigned char>(c)));
  if (h == "localhost" || h.ends_with(".localhost") || h == "[::1]") return true;
  in_addr a4{};
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

}  // namespace

// The family must be known before the cast; an address of any other family is refused.
std::optional<std::string> refused_address(const struct sockaddr& address, OutsideTargetPolicy policy) {
  if (address.sa_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    return refused_v4(ntohl(in.sin_addr.s_addr), policy);
  }
  if (address.sa_family == AF_INET6)
    return refused_v6(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, policy);
  return "not an internet address";
}

std::optional<UrlRefusal> outside_url_refusal(std::string_view url, OutsideTargetPolicy policy) {
  auto parts = scheme_and_host(url);
  if (!parts) return UrlRefusal{"not a valid address", ""};
  const bool loopback = loopback_name(parts->host);
  if (parts->scheme != "https" && !(loopback && policy.allow_loopback && parts->scheme == "http"))
    return UrlRefusal{"only https addresses are allowed", parts->host};
  if (loopback && !policy.allow_loopback) return UrlRefusal{"it points at a loopback address", parts->host};
  std::string host = parts->host;
  // inet_pton takes no brackets, so "[fe80::1]" becomes "fe80::1" first.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  sockaddr_in a4{};
  sockaddr_in6 a6{};
  if (inet_pton(AF_INET, host.c_str(), &a4.sin_addr) == 1) {
    a4.sin_family = AF_INET;
    if (auto why = refused_address(reinterpret_cast<const sockaddr&>(a4), policy))
      return UrlRefusal{"it points at " + *why, parts->host};
  } else if (inet_pton(AF_INET6, host.c_str(), &a6.sin6_addr) == 1) {
    a6.sin6_family = AF_INET6;
    if (auto why = refused_address(reinterpret_cast<const sockaddr&>(a6), policy))
      return UrlRefusal{"it points at " + *why, parts->host};
  }
  // A host name that is no literal address also ends here; what it resolves to is left to the
  // address guard.
  return std::nullopt;
}

Status check_outside_url(std::string_view url, OutsideTargetPolicy policy) {
  if (auto r = outside_url_refusal(url, policy)) return err("Refusing to download " + std::string(url) + ": " + r->why);
  return ok();
}

void guard_outside_request(HttpRequest& request, OutsideTargetPolicy policy) {
  request.protocols = policy.allow_loopback ? "http,https" : "https";
  // The policy is captured by value, because the callback outlives this call.
  request.address_guard = [policy](const struct sockaddr& address) -> std::optional<std::string> {
    auto why = refused_address(address, policy);
    if (!why) return std::nullopt;
    // inet_ntop fails for a family other than the two; the zeroed buffer then gives an empty
    // address in the message.
    std::array<char, INET6_ADDRSTRLEN> text{};
    const void* raw = address.sa_family == AF_INET6
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in&>(address).sin_addr);
    inet_ntop(address.sa_family, raw, text.data(), text.size());
    return "Refusing to connect to " + std::string(text.data()) + ": " + *why;
  };
}

}  // namespace kw
