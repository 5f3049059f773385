// Opening below a folder's descriptor: no link followed at any step, trees deeper than the path
// limit walked, and a folder swapped for a link while the walk runs never entered.
#include "lib/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "unit/support/deep_tree.h"
#include "unit/support/files.h"
#include "unit/support/link_swapper.h"
#include "unit/support/temp_dir.h"

namespace kw {
namespace {

namespace fs = std::filesystem;

struct Tree {
  test::TempDir dir;
  fs::path root = dir / "root";
  fs::path outside = dir / "outside";
  Tree() {
    test::write_file(root / "a/b/file.txt", "inside");
    test::write_file(outside / "secret.txt", "outside");
    fs::create_symlink(outside, root / "a/out");
    fs::create_symlink(outside / "secret.txt", root / "a/b/link.txt");
    fs::create_symlink("file.txt", root / "a/b/near.txt");
  }
};

std::string read_fd(int fd) {
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return out;
}

TEST(Beneath, OpensOnlyWhatLiesBelowWithoutLinks) {
  Tree t;
  auto root = open_folder(t.root);
  ASSERT_TRUE(root) << root.error();
  UniqueFd inside(open_beneath(root->get(), "a/b/file.txt", O_RDONLY));
  ASSERT_TRUE(inside) << std::strerror(errno);
  EXPECT_EQ(read_fd(inside.get()), "inside");

  const struct {
    const char* relative;
    int error;
  } refused[] = {
      {"a/out/secret.txt", ELOOP},  // a link to a folder along the way
      {"a/b/link.txt", ELOOP},      // a link at the end
      {"a/b/near.txt", ELOOP},      // even one that stays inside
      {"../outside/secret.txt", EXDEV}, {"a/../../outside/secret.txt", EXDEV},
      {"/etc/hostname", EXDEV},  // path-check: text only
  };
  for (const auto& c : refused) {
    errno = 0;
    UniqueFd fd(open_beneath(root->get(), c.relative, O_RDONLY));
    EXPECT_FALSE(fd) << c.relative;
    EXPECT_EQ(errno, c.error) << c.relative;
  }

  // Creating: a planted link at the name is never written through.
  auto parent = open_parent_beneath(root->get(), "a/b/link.txt");
  ASSERT_TRUE(parent) << parent.error();
  EXPECT_EQ(parent->name, "link.txt");
  errno = 0;
  EXPECT_LT(create_new_file_at(parent->parent.get(), parent->name.c_str()), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(test::read_file(t.outside / "secret.txt"), "outside");
}

TEST(Beneath, WalksFilesAndLinksWithoutEnteringLinks) {
  Tree t;
  auto root = open_folder(t.root);
  ASSERT_TRUE(root);
  std::map<std::string, char> seen;
  Status s = walk_beneath(
      root->get(), WalkErrors::Stop,
      [&](const BeneathEntry& e) {
        UniqueFd fd(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        EXPECT_TRUE(fd) << e.relative;
        seen[e.relative] = 'f';
        return ok();
      },
      [&](const BeneathEntry& e) {
        seen[e.relative] = 'l';
        return ok();
      },
      [&](const BeneathEntry& e) {
        EXPECT_TRUE(S_ISDIR(e.st.st_mode)) << e.relative;
        EXPECT_EQ(seen.count(e.relative + "/b"), 0u) << "a folder is met before what it holds";
        seen[e.relative] = 'd';
        return ok();
      });
  ASSERT_TRUE(s) << s.error();
  const std::map<std::string, char> expected{
      {"a", 'd'}, {"a/b", 'd'}, {"a/b/file.txt", 'f'}, {"a/b/link.txt", 'l'}, {"a/b/near.txt", 'l'}, {"a/out", 'l'}};
  EXPECT_EQ(seen, expected);
}

TEST(Beneath, ReachesTreesDeeperThanThePathLimit) {
  test::TempDir dir;
  constexpr int kLevels = 1500;  // about 4.5 KB of path: more than one system call takes
  ASSERT_TRUE(test::make_deep_tree(dir.path(), kLevels, "dd", "bottom.txt", "deep"));
  test::write_file(dir / "top.txt", "top");
  const std::string bottom = test::deep_tree_file(kLevels, "dd", "bottom.txt");
  ASSERT_GT(bottom.size(), 4096u);

  // Far fewer descriptors than levels: the walk must not hold one open per level.
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = std::min<rlim_t>(old.rlim_cur, 512);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  struct Restore {
    rlimit old;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &old); }
  } restore{old};

  auto root = open_folder(dir.path());
  ASSERT_TRUE(root);
  UniqueFd fd(open_beneath(root->get(), bottom, O_RDONLY));
  ASSERT_TRUE(fd) << std::strerror(errno);
  EXPECT_EQ(read_fd(fd.get()), "deep");

  std::map<std::string, std::string> files;
  Status s = walk_beneath(root->get(), WalkErrors::Stop, [&](const BeneathEntry& e) {
    UniqueFd f(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    files[e.relative] = f ? read_fd(f.get()) : "?";
    return ok();
  });
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files["top.txt"], "top");
  EXPECT_EQ(files[bottom], "deep");
}

// A path too long for one system call is opened a folder at a time: a link to a folder along the
// way is refused there as in a short path, whatever lies behind it.
TEST(Beneath, ALinkAlongALongPathIsRefused) {
  test::TempDir dir;
  const fs::path root = dir / "root", outside = dir / "outside";
  const std::string name(250, 'd');
  constexpr int kLevels = 17;  // about 4.3 KB of path
  fs::create_directories(root / "a/b");
  fs::create_directories(outside);
  ASSERT_TRUE(test::make_deep_tree(root / "a/b", kLevels, name, "file.txt", "inside"));
  ASSERT_TRUE(test::make_deep_tree(outside, kLevels, name, "file.txt", "outside"));
  fs::create_directory_symlink(outside, root / "out");
  fs::create_directory_symlink(outside, root / "a/b/out");
  const std::string deep = test::deep_tree_file(kLevels, name, "file.txt");
  const std::string deep_folder = deep.substr(0, deep.rfind('/'));
  auto top = open_folder(root);
  ASSERT_TRUE(top);

  UniqueFd inside(open_beneath(top->get(), "a/b/" + deep, O_RDONLY));
  ASSERT_TRUE(inside) << std::strerror(errno);
  EXPECT_EQ(read_fd(inside.get()), "inside");
  const struct {
    std::string relative;
    int flags;
  } refused[] = {
      {"out/" + deep, O_RDONLY},                           // the first folder a link
      {"a/b/out/" + deep, O_RDONLY},                       // a link further down
      {"a/b/out/" + deep_folder, O_RDONLY | O_DIRECTORY},  // ... on the way to a folder
      {"a/b/out/" + deep, O_WRONLY | O_CREAT | O_TRUNC},   // ... or to a file written
  };
  for (const auto& c : refused) {
    ASSERT_GE(c.relative.size(), 4000u);
    errno = 0;
    UniqueFd fd(open_beneath(top->get(), c.relative, c.flags, 0644));
    EXPECT_FALSE(fd) << c.relative.substr(0, 12) << " " << c.flags;
    EXPECT_EQ(errno, ELOOP) << c.relative.substr(0, 12) << " " << c.flags;
  }
  EXPECT_EQ(test::read_deep_file(outside, deep), "outside");
}

// A folder swapped for a link to an outside folder between the walk's look at it and its open is
// not entered.
TEST(Beneath, AFolderSwappedForALinkAfterTheLookIsNotEntered) {
  test::TempDir dir;
  const fs::path root = dir / "root", outside = dir / "outside";
  test::write_file(root / "world/region/r.0.0.mca", "inside");
  test::write_file(outside / "r.0.0.mca", "outside");
  auto top = open_folder(root);
  ASSERT_TRUE(top);
  test::SwapWhenLookedAt swap("region", outside);
  std::map<std::string, std::string> files;
  Status s = walk_beneath(top->get(), WalkErrors::Stop, [&](const BeneathEntry& e) {
    UniqueFd f(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    files[e.relative] = f ? read_fd(f.get()) : "?";
    return ok();
  });
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(swap.swaps(), 1);
  // The folder moved aside may or may not be listed still; the link is never entered.
  EXPECT_EQ(files.count("world/region/r.0.0.mca"), 0u);
  for (const auto& [relative, bytes] : files) EXPECT_EQ(bytes, "inside") << relative;
}

// A thread swaps a folder for a link to an outside folder and back while walks run: no walk ever
// hands over a file of the outside folder.
TEST(Beneath, AFolderSwappedForALinkIsNeverEntered) {
  test::TempDir dir;
  const fs::path root = dir / "root", outside = dir / "outside";
  for (int i = 0; i < 20; ++i) test::write_file(root / "world/region" / ("r" + std::to_string(i)), "inside");
  for (int i = 0; i < 20; ++i) test::write_file(outside / ("r" + std::to_string(i)), "outside");
  auto top = open_folder(root);
  ASSERT_TRUE(top);
  int outside_read = 0;
  {
    test::LinkSwapper swapper(root / "world/region", outside);
    for (int round = 0; round < 300; ++round) {
      (void)walk_beneath(top->get(), WalkErrors::Skip, [&](const BeneathEntry& e) {
        UniqueFd f(::openat(e.dir, e.name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (f && read_fd(f.get()) == "outside") ++outside_read;
        return ok();
      });
    }
  }
  EXPECT_EQ(outside_read, 0);
}

}  // namespace
}  // namespace kw
