/*
 * Decides whether a launch argument is a link of the wanted scheme and keeps the latest accepted
 * one for later readers. Parsing cleans the text, checks the scheme, then checks the authority if
 * "//" follows; path, query and fragment pass through unchecked. Storing and reading take the same
 * mutex, so they may happen on different threads.
 */
#include "platform/deep_links.h"

#include <algorithm>
#include <cctype>

namespace kw {

namespace {

// The cast matters: a negative char passed to isalnum is undefined behaviour.
bool is_scheme_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// Code points a URL host may not hold (the host of a URL of a non-special scheme).
bool forbidden_host_char(char c) {
  // The length is explicit because the literal begins with a NUL, where a plain conversion would
  // stop and leave the set empty.
  static constexpr std::string_view kForbidden = std::string_view("\0\t\n\r #/:<>?@[\\]^|", 18);
  return kForbidden.find(c) != std::string_view::npos;
}

bool valid_port(std::string_view p) {
  if (p.empty()) return true;
  if (!std::all_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  size_t i = p.find_first_not_of('0');
  if (i == std::string_view::npos) return true;
  // With leading zeros gone, five-digit texts sort like numbers: "00080" is judged as "80",
  // "65535" passes and "65536" fails, with no conversion that could overflow.
  p.remove_prefix(i);
  return p.size() < 5 || (p.size() == 5 && p <= "65535");
}

// Checks the authority part ("user@host:port") of a URL with "//" after its scheme.
bool valid_authority(std::string_view auth) {
  // The last "@" ends the user part, so "a@b@host" leaves "host".
  if (size_t at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  std::string_view host = auth, port;
  // A bracketed host holds colons of its own, so it is split at "]" instead: "[::1]:80" gives
  // "::1" and port "80".
  if (!host.empty() && host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    std::string_view inner = host.substr(1, close - 1);
    if (inner.empty() || !std::all_of(inner.begin(), inner.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
      return false;
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
    return valid_port(port);
  }
  // The first colon splits, so a second one lands in the port and fails its digit test, as in
  // "a:1:2".
  if (size_t colon = host.find(':'); colon != std::string_view::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  for (char c : host)
    if (forbidden_host_char(c) || c == '%') return false;
  return valid_port(port);
}

}  // namespace

std::optional<std::string> parse_deep_link(std::string_view text, std::string_view scheme) {
  // Leading and trailing C0 controls and spaces are not part of a URL; tabs and line breaks
  // inside it are dropped.
  auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string url;
  url.reserve(text.size());
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') url += c;

  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0])))
    return std::nullopt;
  for (size_t i = 0; i < colon; ++i)
    if (!is_scheme_char(url[i])) return std::nullopt;
  std::string got = url.substr(0, colon);
  std::transform(got.begin(), got.end(), got.begin(), [](unsigned char c) { return std::tolower(c); });
  // Only the link's side was lowered, so `scheme` must be passed in lower case.
  if (got != scheme) return std::nullopt;

  std::string_view rest = std::string_view(url).substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    std::string_view auth = rest.substr(2);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (!valid_authority(auth)) return std::nullopt;
  }
  return got + ":" + std::string(rest);
}

std::optional<std::string> DeepLinks::take_launch_args(const std::vector<std::string>& argv) {
  if (argv.size() != 2) return std::nullopt;
  auto link = parse_deep_link(argv[1]);
  if (!link) return std::nullopt;
  std::lock_guard lock(mu_);
  // Replaces the earlier link, so the list holds one entry. A launch without a valid link returned
  // above and leaves the earlier one in place.
  current_ = std::vector<std::string>{*link};
  return link;
}

std::optional<std::vector<std::string>> DeepLinks::current() const {
  std::lock_guard lock(mu_);
  // Returns a copy and clears nothing, so asking again gives the same link.
  return current_;
}

}  // namespace kw
