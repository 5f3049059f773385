// The handle of an opened server folder: every method reaches below the root without following a
// link, and removing a tree never leaves it.
#include "lib/server_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "unit/support/deep_tree.h"
#include "unit/support/files.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct Root {
  test::TempDir dir;
  fs::path server = dir / "srv";
  fs::path outside = dir / "outside";
  Root() {
    test::write_file(server / "cfg/a.yml", "inside");
    test::write_file(outside / "sentinel.txt", "keep");
    fs::create_symlink(outside, server / "out");
    fs::create_symlink(outside / "sentinel.txt", server / "cfg/link.yml");
  }
  ServerRoot open() {
    auto r = ServerRoot::open(server);
    EXPECT_TRUE(r) << r.error();
    return std::move(*r);
  }
  bool outside_intact() const {
    return fs::exists(outside / "sentinel.txt") && test::read_file(outside / "sentinel.txt") == "keep";
  }
};

TEST(ServerRoot, NoMethodFollowsALink) {
  Root t;
  ServerRoot root = t.open();
  auto text = root.read("cfg/a.yml");
  ASSERT_TRUE(text.text);
  EXPECT_EQ(*text.text, "inside");

  // Each method's answer for a path through or at a link.
  EXPECT_EQ(root.read("out/sentinel.txt").error, ELOOP);
  EXPECT_EQ(root.read("cfg/link.yml").error, ELOOP);
  std::vector<ServerRoot::Entry> entries;
  EXPECT_EQ(root.list("out", entries), ELOOP);
  EXPECT_FALSE(root.write("out/sentinel.txt", "changed"));
  EXPECT_FALSE(root.make_folders("out/new"));
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(root.rename("out/sentinel.txt", "cfg/taken.txt", false), ELOOP);
  EXPECT_EQ(root.remove_file("out/sentinel.txt"), ELOOP);
  EXPECT_EQ(root.read("../outside/sentinel.txt").error, EXDEV);
  EXPECT_TRUE(t.outside_intact());

  // A link at the last name is acted on as itself: written over, renamed, removed.
  ASSERT_TRUE(root.write("cfg/link.yml", "own"));
  EXPECT_EQ(test::read_file(t.server / "cfg/link.yml"), "own");
  EXPECT_FALSE(fs::is_symlink(t.server / "cfg/link.yml"));
  EXPECT_EQ(root.rename("out", "cfg/moved-link", false), 0);
  EXPECT_TRUE(fs::is_symlink(t.server / "cfg/moved-link"));
  EXPECT_EQ(root.remove_file("cfg/moved-link"), 0);
  EXPECT_TRUE(t.outside_intact());

  struct stat st {};
  EXPECT_EQ(root.stat_at("cfg", st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(root.rename("cfg/a.yml", "cfg/link.yml", false), EEXIST);
  EXPECT_EQ(root.list("cfg", entries), 0);
  EXPECT_EQ(entries.size(), 2u);
}

TEST(ServerRoot, RemovingATreeTakesLinksAsThemselvesAndReachesAnyDepth) {
  Root t;
  test::write_file(t.server / "world/region/r.0.0.mca", "x");
  fs::create_symlink(t.outside, t.server / "world/region/out");
  fs::create_symlink(t.outside / "sentinel.txt", t.server / "world/level.dat");
  ASSERT_TRUE(test::make_deep_tree(t.server / "world", 1500, "d", "deep.txt", "deep"));
  // Far fewer descriptors than levels: the removal holds only a few open at once.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  ServerRoot root = t.open();
  const int removed = remove_tree_at(root.fd(), "world");
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(removed, 0) << std::strerror(removed);
  EXPECT_FALSE(fs::exists(t.server / "world"));
  EXPECT_TRUE(t.outside_intact());
  EXPECT_EQ(remove_tree_at(root.fd(), "world"), ENOENT);
  // A link at the name itself goes, never what it points at.
  EXPECT_EQ(remove_tree_at(root.fd(), "out"), 0);
  EXPECT_TRUE(t.outside_intact());
}

}  // namespace
}  // namespace kw
