// Resolving references against a base and percent-encoding values.
#include "lib/url.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

// Checks four string functions on literal input: resolve_url joins a base and a reference,
// split_url takes an address apart, and percent_encode and form_urlencode escape a value under two
// different rules. The tests share no state, so their order does not matter.
TEST(Url, ResolvesReferencesAsRfc3986Does) {
  // The normal and abnormal examples of RFC 3986 section 5.4, plus the shapes routers use.
  const char* base = "http://a/b/c/d;p?q";
  // Each pair is a reference and the address it must give. The base's folder is /b/c/, so
  // "../../../g" climbs one level more than there is and stops at the root.
  const std::pair<const char*, const char*> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"./../g", "http://a/b/g"},
      {"g;x=1/../y", "http://a/b/c/y"},
  };
  for (auto [ref, want] : cases) EXPECT_EQ(resolve_url(base, ref), want) << ref;

  EXPECT_EQ(resolve_url("http://192.168.1.1:5000/rootDesc.xml", "ctl/IPConn"), "http://192.168.1.1:5000/ctl/IPConn");
  // A base without a path still gets a slash between port and reference.
  EXPECT_EQ(resolve_url("http://192.168.1.1:5000", "ctl/IPConn"), "http://192.168.1.1:5000/ctl/IPConn");
  EXPECT_EQ(resolve_url("http://192.168.1.1:5000/upnp/desc.xml", "ctl"), "http://192.168.1.1:5000/upnp/ctl");
}

TEST(Url, SplitsHostAndPort) {
  EXPECT_EQ(split_url("http://user@10.0.0.1:5000/x").host(), "10.0.0.1");
  EXPECT_EQ(split_url("http://user@10.0.0.1:5000/x").port(), 5000u);
  EXPECT_EQ(split_url("http://[fe80::1]:80/").host(), "fe80::1");
  // A missing port reads as nullopt, not as the scheme's default.
  EXPECT_EQ(split_url("http://[fe80::1]/").port(), std::nullopt);
  EXPECT_EQ(split_url("HTTP://h/").scheme, "http");
  EXPECT_FALSE(split_url("/relative").authority);
}

TEST(Url, PercentEncodesAllButUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a&b=c#d e/f?g+h%"), "a%26b%3Dc%23d%20e%2Ff%3Fg%2Bh%25");
  EXPECT_EQ(percent_encode("\xC3\xA9"), "%C3%A9");
}

TEST(Url, FormEncodesAsHtmlFormsDo) {
  EXPECT_EQ(form_urlencode("AZaz09*-._"), "AZaz09*-._");
  // Unlike percent_encode, this turns a space into a plus and escapes the tilde.
  EXPECT_EQ(form_urlencode("a b~c&d=e+f\xC3\xA9"), "a+b%7Ec%26d%3De%2Bf%C3%A9");
}

}  // namespace
}  // namespace kw
