#pragma once
// URLs as RFC 3986 describes them: splitting one into its parts, resolving a reference against a
// base, and the two encodings of text inside URLs (percent-encoding and the form encoding).
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The five parts of a URI reference. `authority`, `query` and `fragment` are none when their
// delimiter is absent (an empty value is present but empty).
struct UrlParts {
  std::string scheme;  // lower-cased; empty for a relative reference
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The host of the authority without user information, port or the brackets of an IPv6
  // literal; empty without an authority.
  std::string host() const;
  // The port of the authority, none when it names none or it is no number from 0 to 65535.
  std::optional<unsigned> port() const;
};

// Splits a URI reference (RFC 3986 appendix B). Never fails: any text is some reference.
UrlParts split_url(std::string_view url);

// The parts joined back into text.
std::string join_url(const UrlParts& parts);

// `reference` resolved against the absolute URI `base` (RFC 3986 section 5.2, strict), dot
// segments removed.
std::string resolve_url(std::string_view base, std::string_view reference);

// Every byte except the unreserved characters (ALPHA, DIGIT, "-", ".", "_", "~") as "%XX" with
// upper-case hexadecimal: safe as a query value and as one path segment.
std::string percent_encode(std::string_view value);

// The application/x-www-form-urlencoded byte serializer of the WHATWG URL standard: ASCII letters,
// digits and `*-._` stay, a blank becomes "+", every other byte "%XX" (upper-case hex).
std::string form_urlencode(std::string_view text);

// Every "%XX" (hexadecimal, either case) as its byte; none when a "%" is not followed by two
// hexadecimal digits. Nothing else changes ("+" stays).
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace kw
