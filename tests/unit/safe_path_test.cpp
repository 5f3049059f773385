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

// Characters that hide or reorder text, or draw as blank, make a name read otherwise than it is.
// Unicode's default ignorable code points, its format characters and its spaces are refused whole;
// a joiner stays only between two emoji, and the emoji presentation selector after what takes it.
TEST(SafePath, NewNamesWithInvisibleCharacters) {
  const std::string lines = "A name can't contain line breaks or other control characters.";
  const std::string invisible = "A name can't contain invisible formatting characters.";
  const std::string blank = "A name can't contain blank characters other than the ordinary space.";
  const std::string bidi = "A name can't contain bidirectional text controls.";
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
      {"a\u0600b.jar", invisible},  // format characters that are not default ignorable
      {"a\U000110BDb.jar", invisible},
      {"a\U0001343Fb.jar", invisible},
      {"a\U0001D173b.jar", invisible},
      {"flag\U000E0067\U000E007F.jar", invisible},  // tags
      // Default ignorable code points that are no format characters.
      {"a\u034Fb", invisible},      // combining grapheme joiner
      {"a\u115Fb", invisible},      // Hangul choseong filler
      {"a\u1160b", invisible},      // Hangul jungseong filler
      {"a\u3164b", invisible},      // Hangul filler
      {"a\uFFA0b", invisible},      // halfwidth Hangul filler
      {"a\u17B4b", invisible},      // Khmer inherent vowel
      {"a\u180Bb", invisible},      // Mongolian variation selector
      {"a\uFE00b", invisible},      // variation selector
      {"a\U000E0100b", invisible},  // variation selector supplement
      {"a\u2065b", invisible},      // unassigned, yet ignorable
      // What draws as blank.
      {"a\u2800b", blank},  // braille pattern blank
      {"a\u00A0b", blank},  // no-break space
      {"a\u2003b", blank},  // em space
      {"a\u202Fb", blank},  // narrow no-break space
      {"a\u3000b", blank},  // ideographic space
      {"a\u1680b", blank},  // ogham space mark
      // The bidirectional ones keep their own word.
      {"a\u200Eb.jar", bidi},
      {"a\u061Cb.jar", bidi},
      {"a\u2066b.jar", bidi},
      // Joiners in emoji sequences: a family, a flag with its presentation selector, a skin tone, a
      // heart with its selector between two people.
      {"\U0001F468" + zwj + "\U0001F469" + zwj + "\U0001F467.jar", std::nullopt},
      {"\U0001F3F3\uFE0F" + zwj + "\U0001F308.jar", std::nullopt},
      {"\U0001F469\U0001F3FD" + zwj + "\U0001F4BB", std::nullopt},
      {"\U0001F469" + zwj + "\u2764\uFE0F" + zwj + "\U0001F468", std::nullopt},
      {"\u2764\uFE0F server", std::nullopt},
      {"#\uFE0F\u20E3", std::nullopt},  // a keycap
      // Between letters, alone, at either end, or beside white space or another invisible
      // character, a joiner is refused; so is a selector after what takes none, or doubled.
      {"a" + zwj + "b", invisible},
      {"\u0645\u06CC" + zwnj + "\u062E\u0648\u0627\u0647\u0645.jar", invisible},
      {"\U0001F468" + zwnj + "\U0001F469", invisible},
      {"\U0001F468" + zwj + "a", invisible},
      {"a" + zwj + "\U0001F469", invisible},
      {"\U0001F468" + zwj, invisible},
      {zwj, invisible},
      {zwj + "a.jar", invisible},
      {"a.jar" + zwj, invisible},
      {zwnj + "a.jar", invisible},
      {"a.jar" + zwnj, invisible},
      {"a" + zwj + zwj + "b.jar", invisible},
      {"\U0001F468" + zwj + zwj + "\U0001F469", invisible},
      {"a" + zwj + "\u200Bb.jar", invisible},
      {"a " + zwj + "b.jar", invisible},
      {"mods/\U0001F468" + zwj + "/\U0001F469", invisible},  // at the end of a component of a path
      {"a\uFE0F", invisible},
      {"\u2764\uFE0F\uFE0F", invisible},
      {"\U0001F468\uFE0F", invisible},  // takes no selector: it shows as an emoji anyway
      // Names in several scripts, and near misses just outside the ranges.
      {"Überwelt \u2713", std::nullopt},
      {"\u041C\u0438\u0440 \u03BA\u03CC\u03C3\u03BC\u03BF\u03C2", std::nullopt},
      {"\u4E16\u754C \u30B5\u30FC\u30D0\u30FC", std::nullopt},
      {"\uD55C\uAD6D \u0627\u0644\u0639\u0627\u0644\u0645 \u05E2\u05D5\u05DC\u05DD", std::nullopt},
      {"\u0928\u092E\u0938\u094D\u0924\u0947 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35", std::nullopt},
      {"a\u00ACb\u00AEc\u2027d\u2801e\uFFFCf\u1161g\u3165h\uFFA1.jar", std::nullopt},
  };
  for (const auto& [name, problem] : cases) EXPECT_EQ(new_name_problem(name), problem) << name;
}

}  // namespace
}  // namespace kw
