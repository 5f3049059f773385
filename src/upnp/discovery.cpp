// Finding the router: SSDP, the local address toward it, its device description.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "lib/app.h"
#include "lib/files.h"
#include "lib/http_client.h"
#include "lib/text.h"
#include "lib/url.h"
#include "lib/utf8.h"
#include "platform/process.h"
#include "upnp/upnp.h"

namespace kw {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kSsdpTimedOut = "SSDP timed out on this interface.";
constexpr std::string_view kNoRouter = "No UPnP-capable router responded (SSDP timed out).";
constexpr std::string_view kNoWanService = "Router responded but doesn't expose a WAN port-mapping service.";
// recvfrom cuts a datagram longer than this, so a location line beyond the first 4096 bytes is not
// seen.
constexpr size_t kDatagramBytes = 4096;
constexpr size_t kMaxDescriptionBytes = 1 << 20;

// An IP address text as its bytes (4 or 16), or empty when it is none.
std::string ip_bytes(std::string_view ip) {
  // inet_pton reads C text, so the view is copied to get a terminating NUL. Comparing the
  // resulting bytes instead of the text makes two spellings of one address equal, such as "::1"
  // and "0:0:0:0:0:0:0:1". An IPv4 address (4 bytes) never equals an IPv6 one (16 bytes).
  std::string s(ip);
  in_addr v4{};
  if (::inet_pton(AF_INET, s.c_str(), &v4) == 1) return std::string(reinterpret_cast<const char*>(&v4), 4);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, s.c_str(), &v6) == 1) return std::string(reinterpret_cast<const char*>(&v6), 16);
  return {};
}

// "a.b.c.d:port" as a socket address.
std::optional<sockaddr_in> ipv4_socket_address(std::string_view text) {
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (::inet_pton(AF_INET, std::string(text.substr(0, colon)).c_str(), &a.sin_addr) != 1) return std::nullopt;
  std::string_view port = text.substr(colon + 1);
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned p = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    p = p * 10 + unsigned(c - '0');
  }
  if (p > 65535) return std::nullopt;
  a.sin_port = htons(static_cast<uint16_t>(p));
  return a;
}

// Reads errno at the moment of the call, so it has to come right after the failed system call,
// before anything else can change errno.
std::string errno_text() { return os_error_text(errno); }

// The location's host, when the URL is plain http with an authority.
std::optional<std::string> http_host(std::string_view url) {
  // Callers treat none as "not acceptable": both a location and a control URL are dropped when
  // this gives no host, so an https URL is refused as well.
  UrlParts p = split_url(url);
  if (p.scheme != "http" || !p.authority) return std::nullopt;
  return p.host();
}

}  // namespace

HttpRequest router_request(std::string method, std::string url, uint64_t max_bytes) {
  HttpRequest req(std::move(method), std::move(url));
  // Callers check the host of a URL before they ask for it. Following a redirect, or going through
  // a proxy, would let another host answer in its place.
  req.follow_redirects = false;
  req.use_proxy = false;
  req.connect_timeout = std::chrono::seconds(5);
  req.timeout = std::chrono::seconds(15);
  req.max_response_bytes = max_bytes;
  return req;
}

SsdpSearch default_ssdp_search(App& app) {
  SsdpSearch s;
  // The endpoint setting replaces the destination only when it is not empty; otherwise the
  // multicast default of SsdpSearch stays.
  if (std::string d = app.endpoints().get("ssdp"); !d.empty()) s.destination = d;
  s.local_addresses = interface_ipv4_addresses;
  return s;
}

std::string m_search_datagram() {
  std::string d;
  d += "M-SEARCH * HTTP/1.1\r\n";
  // HOST names the multicast address even when the search is sent to another destination, because
  // the datagram does not depend on SsdpSearch.
  d += "HOST: " + std::string(kSsdpMulticast) + "\r\n";
  d += "MAN: \"ssdp:discover\"\r\n";
  d += "MX: 2\r\n";
  d += "ST: " + std::string(kIgdSearchTarget) + "\r\n";
  // The empty line ends the header block; without it the request is incomplete.
  d += "\r\n";
  return d;
}

bool is_local_network_address(std::string_view ip) {
  const std::string b = ip_bytes(ip);
  const auto* u = reinterpret_cast<const unsigned char*>(b.data());
  if (b.size() == 4) {
    // The mask 0xf0 keeps the upper four bits of the second byte, which gives the range 172.16 to
    // 172.31: 31 & 0xf0 is 16 and matches, 32 & 0xf0 is 32 and does not.
    return u[0] == 10 || (u[0] == 172 && (u[1] & 0xf0) == 16) || (u[0] == 192 && u[1] == 168) ||
           (u[0] == 169 && u[1] == 254) || u[0] == 127;
  }
  if (b.size() == 16) {
    static const unsigned char loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // The masks cover the prefix bits only: 0xfe compares 7 bits, so fc and fd both match; 0xc0
    // compares the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    return (u[0] & 0xfe) == 0xfc || (u[0] == 0xfe && (u[1] & 0xc0) == 0x80) || std::memcmp(u, loopback, 16) == 0;
  }
  // Text that is not an IP address gives no bytes and ends here, so a host name is never local.
  return false;
}

// An address with a control character in it (a NUL among them) is no address: what reads it as C
// text would see another one.
namespace {
bool holds_control_character(std::string_view url) {
  return std::any_of(url.begin(), url.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}
}  // namespace

std::optional<std::string> ssdp_location(std::string_view datagram, std::string_view sender_ip) {
  const std::string text = decode_utf8_lenient(datagram);
  for (std::string_view line : split_setting_lines(text)) {
    if (line.size() <= 8 || !ascii_lower(line.substr(0, 9)).starts_with("location:")) continue;
    std::string location(trim_unicode(line.substr(line.find(':') + 1)));
    if (holds_control_character(location)) return std::nullopt;
    auto host = http_host(location);
    const std::string sender = ip_bytes(sender_ip);
    // The first location line decides: when it fails a check the whole datagram is refused, and
    // later lines are not tried. The sender must be tested for emptiness, because a host name and
    // an unreadable sender would both give empty bytes and so compare equal.
    if (!host || sender.empty() || ip_bytes(*host) != sender || !is_local_network_address(*host)) return std::nullopt;
    return location;
  }
  return std::nullopt;
}

Result<std::string> ssdp_search(const std::string& bind_address, std::chrono::milliseconds wait,
                                const std::string& destination) {
  // Both addresses are parsed before a socket is opened, so a malformed one fails without any
  // network traffic.
  auto local = ipv4_socket_address(bind_address);
  if (!local) return err("invalid socket address syntax");
  auto dest = ipv4_socket_address(destination);
  if (!dest) return err("invalid socket address syntax");

  Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return err(errno_text());
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*local), sizeof *local) != 0) return err(errno_text());

  const std::string request = m_search_datagram();
  if (::sendto(sock.get(), request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&*dest), sizeof *dest) <
      0)
    return err("Failed to send SSDP discovery: " + errno_text());

  // One deadline covers the whole search. Answers that are not believable use up the same time, so
  // a stream of them cannot extend the wait.
  const auto deadline = Clock::now() + wait;
  char buf[kDatagramBytes];
  for (;;) {
    // The cast drops fractions of a millisecond, so 0.4 ms left counts as 0 and ends the search.
    // This also keeps a negative time-out, which would make poll wait forever, from reaching it.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return err(std::string(kSsdpTimedOut));
    pollfd p{sock.get(), POLLIN, 0};
    const int n = ::poll(&p, 1, int(left.count()));
    // A signal interrupted the wait; the loop goes round and works out the time left again.
    if (n < 0 && errno == EINTR) continue;
    // 0 is the time-out and a negative value another poll error; both are reported with the same
    // text, as is a failed receive below.
    if (n <= 0) return err(std::string(kSsdpTimedOut));
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    const ssize_t got = ::recvfrom(sock.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_len);
    if (got < 0) return err(std::string(kSsdpTimedOut));
    char sender[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(from).sin_addr, sender, sizeof sender);
    else if (from.ss_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(from).sin6_addr, sender, sizeof sender);
    // An answer that is not believable is skipped, not treated as an error, so another device that
    // answers first does not hide the router.
    if (auto location = ssdp_location(std::string_view(buf, size_t(got)), sender)) return *location;
  }
}

Result<std::string> find_gateway_location(const SsdpSearch& search) {
  // The error of this first search is dropped. It does not stop the stage: the searches from the
  // single addresses still follow.
  if (auto r = ssdp_search("0.0.0.0:0", search.first_wait, search.destination)) return r;
  std::string error(kNoRouter);
  const auto addresses = search.local_addresses ? search.local_addresses() : std::vector<std::string>{};
  for (const auto& address : addresses) {
    // Port 0 gives every search its own free port. The searches run one after another, so with the
    // default waits and two addresses the stage takes up to 3000 + 2 * 1500 = 6000 ms when nothing
    // answers.
    auto r = ssdp_search(address + ":0", search.address_wait, search.destination);
    if (r) return r;
    // Each failure replaces the one before, so kNoRouter survives only when the loop had no
    // address to try.
    error = r.error();
  }
  return err(std::move(error));
}

std::vector<std::string> ipconfig_ipv4_addresses(std::string_view output) {
  std::vector<std::string> out;
  const std::string text = decode_utf8_lenient(output);
  for (std::string_view line : split_setting_lines(text)) {
    if (ascii_lower(line).find("ipv4 address") == std::string::npos) continue;
    const size_t first = line.find(':');
    if (first == std::string_view::npos) continue;
    std::string_view rest = line.substr(first + 1);
    std::string value(trim_unicode(rest.substr(0, rest.find(':'))));
    in_addr a{};
    if (value == "127.0.0.1" || ::inet_pton(AF_INET, value.c_str(), &a) != 1) continue;
    out.push_back(value);
  }
  return out;
}

std::vector<std::string> interface_ipv4_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  // A failure looks like a PC without addresses; find_gateway_location then ends after its first
  // search.
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // ifa_addr is null for an interface that has no address, so it is tested before the family is
    // read.
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

Result<std::string> local_ip_for_gateway(std::string_view location, uint16_t probe_port) {
  UrlParts url = split_url(location);
  // A location without an authority is taken as a bare host name or address.
  std::string host = url.authority ? url.host() : std::string(location);
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(probe_port).c_str(), &hints, &found);
  if (rc != 0) return err("Could not determine local IP for gateway: " + std::string(::gai_strerror(rc)));
  // Frees the address list on every return below; found points into it until then.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, &::freeaddrinfo);

  Fd sock(::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!sock) return err(errno_text());
  // Connecting a UDP socket makes the system choose the route to the router and fix the source
  // address to match. getsockname then reads that address, which becomes the mapping's internal
  // client. Only the first address found is tried.
  if (::connect(sock.get(), found->ai_addr, found->ai_addrlen) != 0)
    return err("Could not determine local IP for gateway: " + errno_text());
  sockaddr_storage self{};
  socklen_t len = sizeof self;
  if (::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&self), &len) != 0) return err(errno_text());
  char text[INET6_ADDRSTRLEN] = {};
  if (self.ss_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(self).sin_addr, text, sizeof text);
  else ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(self).sin6_addr, text, sizeof text);
  return std::string(text);
}

std::optional<std::string> xml_tag_text(std::string_view xml, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const size_t start = xml.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const size_t from = start + open.size();
  // The closing tag is searched for only after the opening one, so a stray closing tag earlier in
  // the text is passed over.
  const size_t end = xml.find(close, from);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(trim_unicode(xml.substr(from, end - from)));
}

std::string resolve_control_url(std::string_view base, std::string_view control_url) {
  return resolve_url(base, control_url);
}

Result<UpnpGateway> gateway_from_description(std::string_view location, std::string_view description,
                                             std::string local_ip) {
  const auto router = http_host(location);
  std::string base(location);
  // URLBase only serves to resolve relative control URLs. The host check below still uses the
  // location, so a URLBase on another host leads to a block being skipped.
  if (auto url_base = xml_tag_text(description, "URLBase"); url_base && !url_base->empty()) base = *url_base;

  size_t at = description.find("<service>");
  while (at != std::string_view::npos) {
    // 9 is the length of "<service>". The piece runs from just after this tag to the next one, so
    // a block that lacks its closing tag cannot take in the fields of the following service.
    std::string_view piece = description.substr(at + 9);
    const size_t next = piece.find("<service>");
    if (next != std::string_view::npos) piece = piece.substr(0, next);
    const std::string_view block = piece.substr(0, piece.find("</service>"));
    // Moved on before the checks, because each continue below relies on it to reach the next
    // block. next counts from the start of the piece, hence at + 9 + next.
    at = next == std::string_view::npos ? next : at + 9 + next;

    auto type = xml_tag_text(block, "serviceType");
    if (!type) continue;
    if (type->find("WANIPConnection") == std::string::npos && type->find("WANPPPConnection") == std::string::npos)
      continue;
    auto control = xml_tag_text(block, "controlURL");
    if (!control) continue;
    std::string url = resolve_control_url(base, *control);
    if (holds_control_character(url)) continue;
    auto host = http_host(url);
    // The control host must be written as an IP address with the same bytes as the router's. The
    // test for emptiness keeps two unreadable hosts from matching each other.
    if (!router || !host || ip_bytes(*host).empty() || ip_bytes(*host) != ip_bytes(*router)) continue;
    return UpnpGateway{std::move(url), std::move(*type), std::move(local_ip)};
  }
  return err(std::string(kNoWanService));
}

Task<Result<UpnpGateway>> discover_gateway(App& app, SsdpSearch search) {
  // Declared outside the try block because the steps after it read the value; the awaited search
  // overwrites it.
  Result<std::string> location = err("");
  // The reference to search stays valid while the blocking search runs, as the parameter lives in
  // this coroutine's frame until it ends.
  auto find = [&search] { return find_gateway_location(search); };
  try {
    // The search blocks in poll for seconds, so it is handed to run_blocking and this coroutine
    // waits for it suspended.
    location = co_await app.runtime().run_blocking(std::move(find));
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
  if (!location) co_return std::move(location).take_error();

  Result<std::string> local_ip = err("");
  // Takes its own copies of the location and the port. The probe also runs through run_blocking,
  // since getaddrinfo may block on name resolution.
  auto probe = [loc = *location, port = search.probe_port] { return local_ip_for_gateway(loc, port); };
  try {
    local_ip = co_await app.runtime().run_blocking(std::move(probe));
  } catch (const std::exception& e) {
    co_return err(e.what());
  }
  if (!local_ip) co_return std::move(local_ip).take_error();

  HttpClient client;
  auto resp = co_await client.send(router_request("GET", *location, kMaxDescriptionBytes));
  if (!resp) co_return err("Failed to fetch device description: " + resp.error());
  // Only the body is passed on. The status is not looked at, so an error page fails as a
  // description without a WAN service.
  co_return gateway_from_description(*location, resp->body, std::move(*local_ip));
}

}  // namespace kw
