// The path rule for names from the page and remote requests: by text and, after following links,
// on disk.
#include "lib/safe_path.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kw
