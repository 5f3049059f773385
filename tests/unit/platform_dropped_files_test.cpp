// The local paths a drop's text/uri-list names.
#include <gtest/gtest.h>

#include "lib/url.h"
#include "platform/dropped_files.h"

namespace kw {
namespace {

using Paths = std::vector<std::string>;

// An entry that cannot be used is dropped on its own; the good ones around it are kept, in list
// order.
TEST(DroppedFiles, TakesTheLocalPathsOfAUriList) {
  struct Case {
    const char* name;
    std::string list;
    Paths paths;
  };
  // A bare ? or # drops the entry, while %23 is decoded into the name, giving /#c. The NUL case
  // passes its length, 11 + 1 + 9 = 21, because a string built from the literal alone would stop
  // at the NUL and never hold the second entry.
  const Case cases[] = {
      {"escaped blank", "file:///home/me/My%20Mods/a.jar\r\n", {"/home/me/My Mods/a.jar"}},  // path-check: text only
      {"UTF-8 escapes, either case", "file:///tmp/%C3%A9t%c3%a9.zip", {"/tmp/été.zip"}},     // path-check: text only
      {"raw UTF-8 kept", "file:///tmp/\xC3\xA9.txt", {"/tmp/\xC3\xA9.txt"}},                 // path-check: text only
      {"localhost and the one-slash form", "file://localhost/a\r\nfile:/b\r\n", {"/a", "/b"}},
      {"CRLF, bare LF and blanks", "  file:///a \r\nfile:///b\nfile:///c", {"/a", "/b", "/c"}},
      {"comments and empty lines", "# from the file manager\r\n\r\nfile:///a\r\n#file:///b\r\n", {"/a"}},
      {"scheme in any case", "FILE:///a", {"/a"}},
      {"other schemes left out", "https://example.com/a.jar\r\nsmb://nas/share/b\r\nfile:///c", {"/c"}},
      {"another host left out", "file://nas/share/a\r\nfile:///b", {"/b"}},
      {"relative or empty paths left out", "file:a\r\nfile://\r\nfile:///d", {"/d"}},
      {"bad escapes left out", "file:///a%2\r\nfile:///b%zz\r\nfile:///c%", {}},
      {"an escaped NUL left out", "file:///a%00b", {}},
      {"query or fragment left out", "file:///a?x=1\r\nfile:///b#c\r\nfile:///%23c", {"/#c"}},
      {"the list ends at a NUL", std::string("file:///a\r\n\0file:///b", 21), {"/a"}},
      {"nothing", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.name;
}

// A plus sign stays a plus, unlike in form data. One broken escape refuses the whole text, and
// that refusal differs from the empty result of an empty input.
TEST(PercentDecode, DecodesEscapesAndRefusesBrokenOnes) {
  EXPECT_EQ(percent_decode("a%20b+c%2F"), "a b+c/");
  EXPECT_EQ(percent_decode(""), "");
  EXPECT_FALSE(percent_decode("%"));
  EXPECT_FALSE(percent_decode("%4"));
  EXPECT_FALSE(percent_decode("%g0"));
}

}  // namespace
}  // namespace kw
