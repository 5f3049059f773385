/*
 * Splits URLs into parts, joins them again, resolves references against a base and converts
 * percent-escapes. split_url only cuts the text; host and port read the stored authority when
 * asked, so a malformed port shows up there as none and not as a failed split. resolve_url splits
 * both texts, picks each part from the reference or the base, cleans the path when the reference
 * supplies one, and hands the result to join_url. Optional parts keep absent apart from empty,
 * which lets a bare "?" or "#" survive the round trip. The encoders work byte by byte, whatever
 * the text's encoding.
 */
#include "lib/url.h"

#include <cctype>

#include "lib/text.h"

namespace kw {

namespace {

// The host and port text of an authority: "user@host:port" -> "host:port".
std::string_view host_port(std::string_view authority) {
  // The last "@" counts, so one inside the user part doesn't end up in the host.
  const size_t at = authority.rfind('@');
  return at == std::string_view::npos ? authority : authority.substr(at + 1);
}

// RFC 3986 section 5.2.4.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment written, with its slash: for "/a/b/../c", `out` goes from "/a/b" to
      // "/a" and ends as "/a/c". With nothing left to drop, `out` stays empty, so "/../a" gives
      // "/a".
      const size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment moves with its leading slash, so the search starts past it: "/a/b" moves "/a"
      // and leaves "/b".
      const size_t next = in.find('/', in.front() == '/' ? 1 : 0);
      const size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string merge_paths(const UrlParts& base, std::string_view ref_path) {
  if (base.authority && base.path.empty()) return "/" + std::string(ref_path);
  const size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(ref_path);
  // The base's last segment gives way to the reference: "/a/b" with "c" gives "/a/c".
  return base.path.substr(0, slash + 1) + std::string(ref_path);
}

}  // namespace

std::string UrlParts::host() const {
  if (!authority) return {};
  std::string_view hp = host_port(*authority);
  if (hp.starts_with('[')) {
    const size_t close = hp.find(']');
    return std::string(hp.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  // Without a colon rfind answers npos, and the whole text is the host.
  return std::string(hp.substr(0, hp.rfind(':')));
}

std::optional<unsigned> UrlParts::port() const {
  if (!authority) return std::nullopt;
  std::string_view hp = host_port(*authority);
  const size_t close = hp.rfind(']');
  const size_t colon = hp.rfind(':');
  // Colons inside brackets belong to an IPv6 address: "[::1]" has no port, "[::1]:80" has 80.
  if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) return std::nullopt;
  std::string_view digits = hp.substr(colon + 1);
  // Five digits at most keep the sum below 100000, so it can't overflow before the range test.
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + unsigned(c - '0');
  }
  if (v > 65535) return std::nullopt;
  return v;
}

UrlParts split_url(std::string_view url) {
  UrlParts p;
  // scheme: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  const size_t colon = url.find(':');
  if (colon != std::string_view::npos && colon > 0 && std::isalpha(static_cast<unsigned char>(url[0]))) {
    bool scheme = true;
    for (size_t i = 0; i < colon; ++i) {
      const char c = url[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') scheme = false;
    }
    // A colon further along is no scheme: in "a/b:c" the slash before it rules that out, and the
    // text stays a path.
    if (scheme) {
      p.scheme = ascii_lower(url.substr(0, colon));
      url.remove_prefix(colon + 1);
    }
  }
  if (const size_t hash = url.find('#'); hash != std::string_view::npos) {
    p.fragment = std::string(url.substr(hash + 1));
    url = url.substr(0, hash);
  }
  if (const size_t q = url.find('?'); q != std::string_view::npos) {
    p.query = std::string(url.substr(q + 1));
    url = url.substr(0, q);
  }
  if (url.starts_with("//")) {
    url.remove_prefix(2);
    const size_t slash = url.find('/');
    p.authority = std::string(url.substr(0, slash));
    url = slash == std::string_view::npos ? std::string_view() : url.substr(slash);
  }
  p.path = std::string(url);
  return p;
}

std::string join_url(const UrlParts& p) {
  std::string out;
  if (!p.scheme.empty()) out += p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

std::string resolve_url(std::string_view base_text, std::string_view reference) {
  const UrlParts base = split_url(base_text);
  const UrlParts r = split_url(reference);
  UrlParts t;
  if (!r.scheme.empty()) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    t.scheme = base.scheme;
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      t.authority = base.authority;
      if (r.path.empty()) {
        t.path = base.path;
        // An empty reference path keeps the base's path, and its query too unless the reference
        // brings one, even an empty one.
        t.query = r.query ? r.query : base.query;
      } else {
        // The merged path is a temporary that lives only until this statement ends; a view of it
        // must not be kept in a variable.
        t.path = remove_dot_segments(r.path.front() == '/' ? std::string_view(r.path) : merge_paths(base, r.path));
        t.query = r.query;
      }
    }
    // The base's fragment is never inherited.
    t.fragment = r.fragment;
  }
  return join_url(t);
}

namespace {

bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

void escape_byte(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

}  // namespace

std::string percent_encode(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Reading bytes as unsigned keeps the table index in escape_byte within 0 to 15 for bytes from
  // 0x80 up: C3 becomes "%C3".
  for (unsigned char c : value) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += char(c);
    else escape_byte(out, c);
  }
  return out;
}

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // Differs from percent_encode: "*" stays, "~" is escaped and a space becomes "+", so a real
    // "+" has to go out as "%2B".
    if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') out += char(c);
    else if (c == ' ') out += '+';
    else escape_byte(out, c);
  }
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // "+" is copied as it is, so this does not undo form_urlencode's spaces.
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must be there: "%4" fails the whole text, while "%41" just fits and gives "A".
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace kw
