// The path rule for names from the page and remote requests: by text and, after following links,
// on disk.
#include "lib/safe_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "support/files.h"
#include "support/outcomes.h"
#include "support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(SafePath, TextRule) {
  test::TempDir dir;
  const fs::path base = dir.path() / "srv";
  fs::create_directories(base);
  for (const char* ok : {"", "a", "a/b.txt", "a\\b.txt", "./a", "a/./b", "a..b", "..a", "...", "a/b/"}) {
    auto r = resolve_safe_path(base, ok);
    EXPECT_TRUE(r.ok()) << ok;
  }
  EXPECT_EQ(*resolve_safe_path(base, ""), base);
  EXPECT_EQ(*resolve_safe_path(base, "a\\b.txt"), base / "a/b.txt");
  // The absolute one names a file beside the base, inside the test's own folder.
  const std::string absolute = (dir.path() / "outside.txt").string();
  for (const std::string bad : {"..", "../x", "a/../../x", "a/..", "a\\..\\..\\x", absolute.c_str(), "\\x",
                                "\\\\?\\C:\\x", "\\\\server\\share", "C:\\x", "C:x", "c:", "z:/x"}) {
    auto r = resolve_safe_path(base, bad);
    EXPECT_FALSE(r.ok()) << bad;
    EXPECT_EQ(test::error_of(r), "Refusing unsafe path: " + bad);
  }
  EXPECT_FALSE(resolve_safe_path(base, std::string("a\0b", 3)).ok());
}

TEST(SafePath, LinksAreFollowed) {
  test::TempDir dir;
  const fs::path base = dir.path() / "srv";
  fs::create_directories(base / "inside");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directory_symlink(dir.path() / "elsewhere", base / "out");
  fs::create_directory_symlink("inside", base / "in");
  fs::create_symlink(dir.path() / "new-file", base / "dangling");
  fs::create_symlink("loop", base / "loop");
  fs::create_directory_symlink(base, dir.path() / "srv-link");

  EXPECT_TRUE(resolve_safe_path(base, "in/x.txt").ok());
  EXPECT_TRUE(resolve_safe_path(dir.path() / "srv-link", "inside/x").ok());  // the base through a link
  for (const char* bad : {"out", "out/x.txt", "dangling", "loop", "in/../../x"})
    EXPECT_FALSE(resolve_safe_path(base, bad).ok()) << bad;
  // ".." after a link is taken from where the link leads: in/.. is srv, inside/../.. is outside.
  fs::create_directory_symlink(dir.path() / "elsewhere", base / "inside/deep");
  EXPECT_FALSE(resolve_safe_path(base, "inside/deep/x").ok());
}

TEST(SafePath, PlainNames) {
  for (const char* ok : {"a.zip", "backup-1.zip", "..a", "a b"}) EXPECT_TRUE(is_plain_name(ok)) << ok;
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../a.zip"}) EXPECT_FALSE(is_plain_name(bad)) << bad;
}

// Characters that hide or reorder text make a name read otherwise than it is; the joiners stay
// where a script or an emoji sequence needs them, between two visible characters.
TEST(SafePath, NewNamesWithInvisibleCharacters) {
  const std::string lines = "A name can't contain line breaks or other control characters.";
  const std::string invisible = "A name can't contain invisible formatting characters.";
  const std::string zwj = "\u200D", zwnj = "\u200C";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a\u2028b.jar", lines},      // line separator
      {"a\u2029b.jar", lines},      // paragraph separator
      {"a\u200Bb.jar", invisible},  // zero-width space
      {"a\uFEFFb.jar", invisible},  // byte order mark
      {"a\u00ADb.jar", invisible},  // soft hyphen
      {"a\u180Eb.jar", invisible},  // Mongolian vowel separator
      {"a\u206Ab.jar", invisible},  // inhibit symmetric swapping
      {"a\uFFF9b.jar", invisible},  // interlinear annotation anchor
      {"a\u2060b.jar", invisible},  // word joiner
      {"a\u0600b.jar", invisible},
      {"a\U000110BDb.jar", invisible},
      {"a\U0001343Fb.jar", invisible},
      {"a\U0001D173b.jar", invisible},
      {"flag\U000E0067\U000E007F.jar", invisible},  // tags
      // The bidirectional ones keep their own word.
      {"a\u200Eb.jar", "A name can't contain bidirectional text controls."},
      // Joiners between two visible characters: a family emoji, a flag with its variation selector,
      // a Persian word.
      {"\U0001F468" + zwj + "\U0001F469" + zwj + "\U0001F467.jar", std::nullopt},
      {"\U0001F3F3\uFE0F" + zwj + "\U0001F308.jar", std::nullopt},
      {"\u0645\u06CC" + zwnj + "\u062E\u0648\u0627\u0647\u0645.jar", std::nullopt},
      // Alone, at either end, or beside white space or another invisible character.
      {zwj, invisible},
      {zwj + "a.jar", invisible},
      {"a.jar" + zwj, invisible},
      {zwnj + "a.jar", invisible},
      {"a.jar" + zwnj, invisible},
      {"a" + zwj + zwj + "b.jar", invisible},
      {"a" + zwnj + zwj + "b.jar", invisible},
      {"a" + zwj + "\u200Bb.jar", invisible},
      {"a " + zwj + "b.jar", invisible},
      {"a" + zwj + " b.jar", invisible},
      {"mods/a" + zwj + "/b.jar", invisible},  // at the end of a component of a path
      {"mods\\" + zwnj + "b.jar", invisible},
      // Near misses that are visible: the characters just outside the ranges.
      {"a\u00ACb\u00AEc\u2027d\u202Fe\u2065f\uFFFCg.jar", std::nullopt},
  };
  for (const auto& [name, problem] : cases) EXPECT_EQ(new_name_problem(name), problem) << name;
}

}  // namespace
}  // namespace kw
